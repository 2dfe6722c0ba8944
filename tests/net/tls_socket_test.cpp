// TLS sockets of the product on both ends, and against a peer of the engine
// itself that can cut records short.

#include "net/tls_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "net/certificates.h"
#include "support/stderr_debug.h"
#include "tls_test_support.h"

namespace {

class TLSSocketTest : public TlsTest {};

TEST_F(TLSSocketTest, HandshakeThenDataBothWaysThenAnOrderlyClose)
{
    TlsUser& server = Listener(ServerContext());
    TlsUser& client = TlsSocket("c", ClientContext(false));
    std::string const big = Pattern(1 << 20, 7);
    TlsUser* accepted = nullptr;
    bool ok = Run({
        Serve(server),
        {[&] { client.socket->Connect(Endpoint(server).c_str(), "localhost"); },
         [&] { return client.Heard("connect") && (accepted = Connection(server, 0)) && accepted->Heard("accepted"); }},
        {[&] {
             accepted->ReceiveAll();
             client.ReceiveAll();
             client.socket->Send("ping", 4);
             client.socket->Send(big.data(), big.size());
             accepted->socket->Send("pong!", 5);
         },
         [&] { return accepted->received.size() == big.size() + 4 && client.received == "pong!"; }},
        {[&] { client.socket->Shutdown(); }, [&] { return Ended(client) && Ended(*accepted); }},
        {[&] { server.socket->Shutdown(); }, [&] { return Ended(server); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(accepted->received, "ping" + big);
    EXPECT_EQ(client.sendResults, 2u);
    EXPECT_EQ(accepted->sendResults, 1u);
    EXPECT_EQ(client.shutdownReason, SOCKET_SHUTDOWN_NORMAL);
    EXPECT_EQ(accepted->shutdownReason, SOCKET_CLOSED_BY_PEER);
    EXPECT_EQ(server.shutdownReason, SOCKET_SHUTDOWN_NORMAL);
    EXPECT_EQ(server.remoteAddress.rfind("127.0.0.1:", 0), 0u);
    EXPECT_TRUE(capture.Contains("::IoExec TLS connection established"));
    EXPECT_FALSE(client.Tls() && client.Tls()->SessionReused());
}

}  // namespace

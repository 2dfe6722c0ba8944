/*
 * Parameterized tests of the TCP socket provider, each run once with false for IPv4 and once with
 * true for IPv6 loopback. The IPv6 run is skipped when ::1 cannot be bound. Tests drive
 * RecordingUser sockets through Run scripts and compare the recorded shutdown reasons, trace lines
 * and captured debug output with expected values. Where a test needs control over the other end,
 * such as a missing listener or a reset, raw peers made with plain system calls take that role.
 * Their descriptors are kept in fds and closed after the base fixture's teardown.
 */
#include "net/tcp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "socket_test_support.h"

namespace {

// Every test runs over IPv4 and over IPv6 loopback.
class TCPSocketTest : public SocketTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SocketTest::SetUp();
        provider.reset(CreateTCPSocketProvider());
        // GTEST_SKIP in SetUp skips the test body, but TearDown still runs.
        if (V6() && !HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    static bool HasIPv6Loopback()
    {
        int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        // The probe binds to ::1 on port zero; no IPv6 socket or a failed bind both count as no
        // loopback.
        bool bound = fd != -1 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (fd != -1) close(fd);
        return bound;
    }
    void TearDown() override
    {
        SocketTest::TearDown();
        for (int fd : fds) close(fd);
    }
    bool V6() const { return GetParam(); }
    char const* Loopback() const { return V6() ? "::1" : "127.0.0.1"; }
    std::string Endpoint(unsigned short port) const
    {
        // An IPv6 address needs brackets before the port, for example "[::1]:5060" for port 5060.
        return V6() ? "[::1]:" + std::to_string(port) : "127.0.0.1:" + std::to_string(port);
    }
    RecordingUser& Socket(std::string const& name) { return Open(provider.get(), name, V6()); }
    int Keep(int fd)
    {
        fds.push_back(fd);
        return fd;
    }
    static bool AllEnded(std::vector<RecordingUser*> const& users)
    {
        // -1 is the value of shutdownReason before any SocketShutdown callback, so this holds only
        // once every user has ended.
        for (RecordingUser* user : users)
            if (user->shutdownReason == -1) return false;
        return true;
    }

    std::unique_ptr<ISocketProvider> provider;
    std::vector<int> fds;
};

INSTANTIATE_TEST_SUITE_P(Loopback, TCPSocketTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "IPv6" : "IPv4"; });

TEST_P(TCPSocketTest, ServerOnPortZeroAcceptsAClientAndBothExchangeData)
{
    RecordingUser& server = Socket("s");
    RecordingUser& client = Socket("c");
    RecordingUser* accepted = nullptr;
    bool ok = Run({
        {[&] { server.socket->Bind(Loopback(), 0, true); }, [&] { return server.boundPort != 0; }},
        {[&] {
             // Listen and connect happen in the same step, and the step waits until both the
             // client's connect and the server's accept have been recorded.
             server.socket->Listen();
             client.socket->Connect(Endpoint(server.boundPort).c_str(), nullptr);
         },
         [&] { return client.Heard("connect") && server.Accepted(0); }},
        {[&] {
             // The first listen result's child user holds the accepted socket.
             accepted = server.connections[0];
             // Receiving starts on both sides before either side sends.
             accepted->ReceiveAll();
             client.ReceiveAll();
             client.socket->Send("ping", 4);
             accepted->socket->Send("pong!", 5);
         },
         [&] { return accepted->received == "ping" && client.received == "pong!"; }},
        {[&] { client.socket->Shutdown(); },
         [&] { return client.shutdownReason == 0 && accepted->shutdownReason == 1; }},
        {[&] { server.socket->Shutdown(); }, [&] { return server.shutdownReason == 0; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(server.Heard("bind:" + std::string(Loopback()) + ":" + std::to_string(server.boundPort)));
    EXPECT_EQ(server.remoteAddress, Loopback());
    EXPECT_TRUE(capture.Contains("::SocketAcceptComplete localAddr:" + std::string(Loopback()) +
                                 " localPort:" + std::to_string(server.boundPort)));
    EXPECT_TRUE(capture.Contains("::SocketConnectComplete localAddr:" + std::string(Loopback())));
}

TEST_P(TCPSocketTest, AddressesThatAreNotNumericWithAPortAreRefused)
{
    // Each list mixes a host name, a missing, zero or out-of-range port, a port that is not all
    // digits, an address of the other family, and the empty string.
    std::vector<std::string> const addresses =
        V6() ? std::vector<std::string>{"localhost:80", "::1:80", "[::1]", "[::1]:0", "[::1]:65536", "[::1]:8o",
                                        "127.0.0.1:80", ""}
             : std::vector<std::string>{"localhost:80", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536",
                                        "127.0.0.1:-1", "[::1]:80", ""};
    // Each address also serves as the user's name, so a failing expectation shows which address it
    // was.
    for (auto const& address : addresses) Socket(address).socket->Connect(address.c_str(), nullptr);
    // A step with no action only waits, here until every user has ended.
    ASSERT_TRUE(Run({{nullptr, [&] { return AllEnded(users); }}})) << failedStep;
    for (RecordingUser* user : users) {
        EXPECT_EQ(user->shutdownReason, 3) << user->name;
        EXPECT_FALSE(user->Heard("connect")) << user->name;
    }
    EXPECT_TRUE(capture.Contains(V6() ? "::ConnectIPv6 \"localhost:80\" is not a valid IPv6 address"
                                      : "::ConnectIPv4 \"localhost:80\" is not a valid IPv4 address"));
}

TEST_P(TCPSocketTest, ConnectWithoutListenerIsRefused)
{
    unsigned short port;
    // Binding a listener and closing it at once yields a loopback port that has no listener behind
    // it.
    close(raw::ListenTcp(V6(), &port));
    RecordingUser& client = Socket("c");
    ASSERT_TRUE(Run({{[&] { client.socket->Connect(Endpoint(port).c_str(), nullptr); },
                      [&] { return client.shutdownReason != -1; }}}))
        << failedStep;
    EXPECT_EQ(client.shutdownReason, 6);
}

TEST_P(TCPSocketTest, PeerResetDuringSendEndsAsClosedByPeer)
{
    unsigned short port;
    int listener = Keep(raw::ListenTcp(V6(), &port));
    int peer = -1;
    RecordingUser& client = Socket("c");
    // 32 MiB is enough for Send to log that it could not send all the data, which the next step
    // waits for.
    std::string data = Pattern(32 << 20, 4);
    bool ok = Run({
        {[&] { client.socket->Connect(Endpoint(port).c_str(), nullptr); },
         [&] {
             // The accept is retried each time the predicate is checked until the peer shows up,
             // and the peer is kept so that TearDown closes it.
             if (peer == -1 && (peer = raw::Accept(listener)) != -1) Keep(peer);
             return peer != -1 && client.Heard("connect");
         }},
        {[&] { client.socket->Send(data.data(), data.size()); },
         [&] { return capture.Contains("**** TCPSocket::Send(): Could not send all data"); }},
        {[&] {
             // Linger on with a zero timeout makes close reset the connection instead of ending it
             // normally.
             linger reset = {1, 0};
             setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
             close(peer);
             // The peer was the last descriptor kept, so it is removed from fds to avoid closing
             // it a second time in TearDown.
             fds.pop_back();
         },
         [&] { return client.shutdownReason != -1; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(client.shutdownReason, 1);
    EXPECT_EQ(client.sendResults, 0u);
}

TEST_P(TCPSocketTest, BindWithReuseSharesAPortAndWithoutItFails)
{
    RecordingUser& first = Socket("first");
    RecordingUser& shared = Socket("shared");
    RecordingUser& taken = Socket("taken");
    bool ok = Run({
        {[&] { first.socket->Bind(Loopback(), 0, true); }, [&] { return first.boundPort != 0; }},
        {[&] {
             shared.socket->Bind(Loopback(), first.boundPort, true);
             // Without the reuse argument the port is already taken, so this bind fails and the
             // socket is shut down.
             taken.socket->Bind(Loopback(), first.boundPort);
         },
         [&] { return shared.boundPort != 0 && taken.shutdownReason != -1; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(shared.boundPort, first.boundPort);
    EXPECT_EQ(taken.shutdownReason, 7);
    EXPECT_TRUE(capture.Contains(V6() ? "::BindIPv6 bind() failed" : "::BindIPv4 bind() failed"));
}

TEST_P(TCPSocketTest, QoSSetsTheTrafficClass)
{
    struct Case {
        qostraffictype_t type;
        int expected;
    } const cases[] = {{QOS_TRAFFIC_DEFAULT, 0}, {QOS_TRAFFIC_SIGNALING, 0x88}, {QOS_TRAFFIC_MEDIA, 0xB8}};
    for (auto const& c : cases) {
        // Each traffic type gets its own socket, named after the enum value so that a failure
        // shows which case it was.
        RecordingUser& user = Socket(std::to_string(c.type));
        user.socket->SetQoS(c.type);
        int value = -1;
        socklen_t length = sizeof(value);
        int fd = static_cast<TCPSocket*>(user.socket)->GetFd();
        // The option read depends on the family: IPv6 sockets are read through IPV6_TCLASS and
        // IPv4 sockets through IP_TOS.
        if (V6()) getsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, &length);
        else getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &length);
        EXPECT_EQ(value, c.expected) << c.type;
    }
}

}  // namespace

// TLS sockets of the product on both ends, and against a peer of the engine
// itself that can cut records short.

#include "net/tls_socket.h"

#include <netinet/in.h>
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

TEST_F(TLSSocketTest, OverIPv6TheListenerReportsThePeerInBrackets)
{
    int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loopback = {};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    bool hasIPv6 = probe != -1 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) == 0;
    if (probe != -1) close(probe);
    if (!hasIPv6) GTEST_SKIP() << "no IPv6 loopback on this machine";
    TlsUser& server = Listener(ServerContext(), true);
    TlsUser& client = TlsSocket("c", ClientContext(false), true);
    bool ok = Run({
        {[&] { server.socket->Bind("::1", 0, false); },
         [&] {
             if (!server.boundPort) return false;
             server.socket->Listen();
             return true;
         }},
        {[&] { client.socket->Connect(("[::1]:" + std::to_string(server.boundPort)).c_str(), "localhost"); },
         [&] { return client.Heard("connect") && Connection(server, 0) && Connection(server, 0)->Heard("accepted"); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(server.remoteAddress.rfind("[::1]:", 0), 0u) << server.remoteAddress;
}

TEST_F(TLSSocketTest, ClientsThatCheckTheServerConnectOnlyToATrustedCertificateOfTheirName)
{
    TlsUser& server = Listener(ServerContext());
    SSLSocketContext* trusting = ClientContext(true);
    ASSERT_TRUE(trusting->AddTrustedCertificates(localhost.certFile.c_str()));
    struct Case {
        char const* name;
        SSLSocketContext* context;
        char const* serverName;
        bool connects;
    } const cases[] = {
        {"unchecked", ClientContext(false), "localhost", true},
        {"untrusted", ClientContext(true), "localhost", false},
        {"trusted", trusting, "localhost", true},
        {"trusted-other-name", trusting, "wrong.test", false},
        {"trusted-address", trusting, "127.0.0.1", false},
        {"trusted-no-name", trusting, nullptr, false},
    };
    std::vector<TlsUser*> clients;
    for (auto const& c : cases) clients.push_back(&TlsSocket(c.name, c.context));
    bool ok = Run({
        Serve(server),
        {[&] {
             for (size_t i = 0; i < clients.size(); i++)
                 clients[i]->socket->Connect(Endpoint(server).c_str(), cases[i].serverName);
         },
         [&] {
             for (TlsUser* client : clients)
                 if (!client->Heard("connect") && !Ended(*client)) return false;
             return true;
         }},
    });
    ASSERT_TRUE(ok) << failedStep;
    for (size_t i = 0; i < clients.size(); i++) {
        EXPECT_EQ(clients[i]->Heard("connect"), cases[i].connects) << cases[i].name;
        if (!cases[i].connects) {
            EXPECT_EQ(clients[i]->shutdownReason, SOCKET_CONNECT_FAILED) << cases[i].name;
        }
    }
    EXPECT_TRUE(capture.Contains("X509 certificate error 18 (depth 0)"));  // self-signed, not trusted
    EXPECT_TRUE(capture.Contains("X509 certificate error 62 (depth 0)"));  // another host name
    EXPECT_TRUE(capture.Contains("X509 certificate error 64 (depth 0)"));  // not this address
    EXPECT_TRUE(capture.Contains("OpenSSL::CreateSSLInstance server: failed:no server name to check"));
}

TEST_F(TLSSocketTest, AHandshakeThatFailsEndsTheServerConnectionUnannounced)
{
    TlsUser& server = Listener(ServerContext());
    int peer = -1;
    bool ok = Run({
        Serve(server),
        {[&] {
             peer = raw::ConnectTcp(false, server.boundPort);
             raw::Write(peer, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
         },
         [&] { return Connection(server, 0) && Ended(*Connection(server, 0)); }},
    });
    if (peer != -1) close(peer);
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Connection(server, 0)->shutdownReason, SOCKET_ACCEPT_FAILED);
    EXPECT_FALSE(Connection(server, 0)->Heard("accepted"));
    EXPECT_TRUE(capture.Contains("::DoHandshake failed"));
    EXPECT_FALSE(Ended(server));
}

TEST_F(TLSSocketTest, AClientSilentPastTheHandshakeLimitEndsTheServerConnection)
{
    SSLSocketContext* context = ServerContext();
    context->SetHandshakeLimit(200);
    TlsUser& server = Listener(context);
    int peer = -1;
    unsigned long long connected = 0;
    bool ok = Run({
        Serve(server),
        {[&] {
             peer = raw::ConnectTcp(false, server.boundPort);
             connected = MonotonicMs();
         },
         [&] { return Connection(server, 0) && Ended(*Connection(server, 0)); }},
    });
    if (peer != -1) close(peer);
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_GE(MonotonicMs() - connected, 200u);
    EXPECT_EQ(Connection(server, 0)->shutdownReason, SOCKET_ACCEPT_FAILED);
    EXPECT_FALSE(Connection(server, 0)->Heard("accepted"));
    EXPECT_TRUE(capture.Contains("::handshake not done within 200 ms"));
}

TEST_F(TLSSocketTest, TheServerNameChoosesTheCertificate)
{
    TestCertificate other = MakeCertificate(folder, "other.test");
    SSLSocketContext* serverContext = ServerContext();
    serverContext->SetServerCertificate(reinterpret_cast<unsigned char const*>(other.pem.data()), other.pem.size(),
                                        "other.test");
    TlsUser& server = Listener(serverContext);
    SSLSocketContext* clientContext = ClientContext(true);
    ASSERT_TRUE(clientContext->AddTrustedCertificates(localhost.certFile.c_str()));
    ASSERT_TRUE(clientContext->AddTrustedCertificates(other.certFile.c_str()));
    // Each client checks the certificate against the name it asked for.
    char const* const names[] = {"other.test", "OTHER.test", "localhost", "unknown.test"};
    std::vector<TlsUser*> clients;
    for (char const* name : names) clients.push_back(&TlsSocket(name, clientContext));
    bool ok = Run({
        Serve(server),
        {[&] {
             for (size_t i = 0; i < clients.size(); i++)
                 clients[i]->socket->Connect(Endpoint(server).c_str(), names[i]);
         },
         [&] {
             for (TlsUser* client : clients)
                 if (!client->Heard("connect") && !Ended(*client)) return false;
             return true;
         }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(clients[0]->Heard("connect"));
    EXPECT_TRUE(clients[1]->Heard("connect"));
    EXPECT_TRUE(clients[2]->Heard("connect"));
    EXPECT_EQ(clients[3]->shutdownReason, SOCKET_CONNECT_FAILED);  // the default certificate is localhost's
    EXPECT_TRUE(capture.Contains("SSLSocketContext::ServerNameCallback serverName:other.test"));
    EXPECT_TRUE(capture.Contains("SSLSocketContext::SetServerCertificate certLen:" + std::to_string(other.pem.size()) +
                                 " hostName:other.test"));
}

TEST_F(TLSSocketTest, ACertificateChainIsSentWithTheServerCertificate)
{
    TestChain chain = MakeChain(folder);
    SSLSocketContext* serverContext = ClientContext(false);  // a context without the default certificate
    std::string pem = ReadFile(chain.leafFile) + ReadFile(chain.leafKeyFile) + ReadFile(chain.intermediateFile);
    serverContext->SetServerCertificate(reinterpret_cast<unsigned char const*>(pem.data()), pem.size(), nullptr);
    TlsUser& server = Listener(serverContext);
    SSLSocketContext* clientContext = ClientContext(true);
    ASSERT_TRUE(clientContext->AddTrustedCertificates(chain.rootFile.c_str()));
    TlsUser& client = TlsSocket("c", clientContext);
    bool ok = Run({
        Serve(server),
        {[&] { client.socket->Connect(Endpoint(server).c_str(), "localhost"); },
         [&] { return client.Heard("connect") || Ended(client); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(client.Heard("connect"));
    // The root is not in the system's store, so the chain does not verify there.
    EXPECT_TRUE(capture.Contains("couldn't verify certificate chain"));
}

TEST_F(TLSSocketTest, ASecondConnectionResumesTheSessionOfTheFirst)
{
    TlsUser& server = Listener(ServerContext());
    SSLSocketContext* clientContext = ClientContext(false);
    TlsUser& first = TlsSocket("first", clientContext);
    TlsUser& second = TlsSocket("second", clientContext);
    bool ok = Run({
        Serve(server),
        {[&] { first.socket->Connect(Endpoint(server).c_str(), "localhost"); },
         [&] { return first.Heard("connect") && clientContext->ClientSessions().Sessions() > 0; }},
        {[&] { first.socket->Shutdown(); }, [&] { return Ended(first); }},
        {[&] { second.socket->Connect(Endpoint(server).c_str(), "localhost"); },
         [&] { return second.Heard("connect"); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(second.Tls()->SessionReused());
    EXPECT_TRUE(Connection(server, 1)->Tls()->SessionReused());
}

// Two sessions come with each new connection, so the 51st name pushes out both
// of the first name's, and with them the name.
TEST_F(TLSSocketTest, TheSessionCacheKeepsAHundredSessionsAndForgetsNamesWithoutOne)
{
    TlsUser& server = Listener(ServerContext());
    SSLSocketContext* clientContext = ClientContext(false);
    SSLClientSessionCache const& cache = clientContext->ClientSessions();
    std::vector<Step> steps{Serve(server)};
    for (unsigned i = 0; i <= 50; i++) {
        steps.push_back({[&, i] {
                             TlsUser& client = TlsSocket("c" + std::to_string(i), clientContext);
                             std::string name = "host" + std::to_string(i) + ".test";
                             client.socket->Connect(Endpoint(server).c_str(), name.c_str());
                         },
                         [&, i] { return cache.SessionsOf(("host" + std::to_string(i) + ".test").c_str()) == 2; }});
    }
    steps.push_back({nullptr, [&] {
                         EXPECT_EQ(cache.Sessions(), 100u);
                         EXPECT_EQ(cache.Peers(), 50u);
                         EXPECT_EQ(cache.SessionsOf("host0.test"), 0u);
                         return true;
                     }});
    TlsUser* again[2] = {};
    steps.push_back({[&] {
                         for (int i = 0; i < 2; i++) {
                             again[i] = &TlsSocket("again" + std::to_string(i), clientContext);
                             std::string name = "host" + std::to_string(i) + ".test";
                             again[i]->socket->Connect(Endpoint(server).c_str(), name.c_str());
                         }
                     },
                     [&] { return again[0]->Heard("connect") && again[1]->Heard("connect"); }});
    ASSERT_TRUE(Run(steps, 60000)) << failedStep;
    EXPECT_FALSE(again[0]->Tls()->SessionReused());
    EXPECT_TRUE(again[1]->Tls()->SessionReused());
}

// A peer that sends more than the user reads: what is held stays bounded and
// the rest waits in TCP until the user reads.
TEST_F(TLSSocketTest, AFastPeerWaitsForTheReaderInsteadOfFillingMemory)
{
    TlsUser& server = Listener(ServerContext());
    TlsUser& client = TlsSocket("c", ClientContext(false));
    std::string const data = Pattern(16 << 20, 3);
    TlsUser* accepted = nullptr;
    unsigned long long settledAt = 0;
    unsigned long mostHeld = 0;
    bool ok = Run(
        {
            Serve(server),
            {[&] { client.socket->Connect(Endpoint(server).c_str(), "localhost"); },
             [&] { return client.Heard("connect") && (accepted = Connection(server, 0)) && accepted->Heard("accepted"); }},
            {[&] { accepted->socket->Send(data.data(), data.size()); },
             [&] { return client.Tls()->Held() >= TLSSocket::readAheadLimit; }},
            // A while longer, for anything more that would come.
            {[&] { settledAt = MonotonicMs() + 300; },
             [&] {
                 if (client.Tls()->Held() > mostHeld) mostHeld = client.Tls()->Held();
                 return MonotonicMs() > settledAt;
             }},
            {[&] { client.ReceiveAll(); }, [&] { return client.received.size() == data.size(); }},
        },
        30000);
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_LT(mostHeld, TLSSocket::readAheadLimit + 20000);
    EXPECT_TRUE(client.received == data);
}

// The peer is the engine itself on a raw descriptor; the client reads all it can.
TEST_F(TLSSocketTest, APeerThatEndsTheConnectionEndsTheSocketAfterTheDataBeforeIt)
{
    struct Case {
        char const* name;
        bool closeNotify;
        size_t cut;  // bytes of the last record kept back
        shutdownreason_t reason;
        char const* received;
    } const cases[] = {
        {"close-notify", true, 0, SOCKET_CLOSED_BY_PEER, "hello world"},
        {"record-boundary", false, 0, SOCKET_CLOSED_BY_PEER, "hello world"},
        {"mid-record", false, 5, SOCKET_LOST, "hello "},
    };
    SSLSocketContext* peerContext = ServerContext();
    struct Party {
        int listener;
        unsigned short port;
        std::unique_ptr<TlsPeer> peer;
        TlsUser* client;
    };
    std::vector<Party> parties;
    for (auto const& c : cases) {
        Party party;
        party.listener = raw::ListenTcp(false, &party.port);
        party.peer.reset(new TlsPeer(peerContext, &log));
        party.client = &TlsSocket(c.name, ClientContext(false));
        parties.push_back(std::move(party));
    }
    bool ok = Run({
        {[&] {
             for (Party& party : parties)
                 party.client->socket->Connect(("127.0.0.1:" + std::to_string(party.port)).c_str(), "localhost");
         },
         [&] {
             bool all = true;
             for (Party& party : parties) {
                 if (!party.peer->Accepted() && !party.peer->Accept(party.listener)) all = false;
                 else if (!party.peer->Pump() || !party.client->Heard("connect")) all = false;
             }
             return all;
         }},
        {[&] {
             for (size_t i = 0; i < parties.size(); i++) {
                 parties[i].client->ReceiveAll();
                 parties[i].peer->Send("hello ");
                 parties[i].peer->Send("world");
                 if (cases[i].closeNotify) parties[i].peer->CloseNotify();
                 parties[i].peer->Flush(cases[i].cut);
                 parties[i].peer->Close();
             }
         },
         [&] {
             for (Party& party : parties)
                 if (!Ended(*party.client)) return false;
             return true;
         }},
    });
    for (Party& party : parties) close(party.listener);
    ASSERT_TRUE(ok) << failedStep;
    for (size_t i = 0; i < parties.size(); i++) {
        EXPECT_EQ(parties[i].client->received, cases[i].received) << cases[i].name;
        EXPECT_EQ(parties[i].client->shutdownReason, cases[i].reason) << cases[i].name;
        EXPECT_TRUE(parties[i].client->Heard("canceled")) << cases[i].name;
    }
    EXPECT_TRUE(capture.Contains("::SocketShutdown connection closed in the middle of a record"));
}

TEST_F(TLSSocketTest, DataSentBeforeTheHandshakeEndsIsWrittenAfterItEvenWhenShutDownAtOnce)
{
    TlsUser& server = Listener(ServerContext());
    TlsUser& client = TlsSocket("c", ClientContext(false));
    bool ok = Run({
        Serve(server),
        {[&] {
             client.socket->Connect(Endpoint(server).c_str(), "localhost");
             client.socket->Send("early", 5);
             client.socket->Shutdown();
         },
         [&] { return Connection(server, 0) && Connection(server, 0)->Heard("accepted"); }},
        {[&] { Connection(server, 0)->ReceiveAll(); },
         [&] { return Ended(client) && Ended(*Connection(server, 0)); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Connection(server, 0)->received, "early");
    EXPECT_EQ(client.shutdownReason, SOCKET_SHUTDOWN_NORMAL);
    EXPECT_EQ(Connection(server, 0)->shutdownReason, SOCKET_CLOSED_BY_PEER);
}

TEST_F(TLSSocketTest, ConnectedTCPSocketsAreUpgradedToTLS)
{
    RecordingUser& listener = Open(tcp.get(), "tcp-server");
    RecordingUser& tcpClient = Open(tcp.get(), "tcp-client");
    char word[9];
    TlsUser* upgradedServer = nullptr;
    TlsUser* upgradedClient = nullptr;
    bool ok = Run({
        {[&] { listener.socket->Bind("127.0.0.1", 0, false); },
         [&] {
             if (!listener.boundPort) return false;
             listener.socket->Listen();
             return true;
         }},
        {[&] { tcpClient.socket->Connect(("127.0.0.1:" + std::to_string(listener.boundPort)).c_str(), nullptr); },
         [&] { return tcpClient.Heard("connect") && listener.Accepted(0); }},
        // A plain exchange first, as a protocol that switches to TLS has.
        {[&] {
             listener.connections[0]->socket->Recv(word, sizeof(word), false);
             tcpClient.socket->Send("STARTTLS\n", 9);
         },
         [&] { return listener.connections[0]->Heard("recv:9"); }},
        {[&] {
             ISocket* accepted = listener.connections[0]->socket;
             listener.connections[0]->socket = nullptr;  // owned by the TLS socket from now on
             upgradedServer = &TlsOwned("tls-server", nullptr);
             upgradedServer->socket =
                 tls->UpgradeToTLSSocket(accepted, iomux, upgradedServer, &log, true, ServerContext());
             ISocket* connected = tcpClient.socket;
             tcpClient.socket = nullptr;
             upgradedClient = &TlsOwned("tls-client", nullptr);
             upgradedClient->socket =
                 tls->UpgradeToTLSSocket(connected, iomux, upgradedClient, &log, false, ClientContext(false));
         },
         [&] { return upgradedServer->Heard("upgraded") && upgradedClient->Heard("upgraded"); }},
        {[&] {
             upgradedServer->ReceiveAll();
             upgradedClient->socket->Send("secret", 6);
         },
         [&] { return upgradedServer->received == "secret"; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(std::string(word, sizeof(word)), "STARTTLS\n");
}

TEST(TLSSocketMisuse, ProgrammingErrorsAreFatal)
{
    struct Case {
        char const* message;
        std::function<void(ISocket*, ISocketProvider*, IIoMux*, USocket*, IInstanceLog*)> misuse;
    } const cases[] = {
        {"TLSSocket::Listen socketStatus need to be TLS_SOCKET_BIND_DONE!",
         [](ISocket* s, ISocketProvider*, IIoMux*, USocket*, IInstanceLog*) { s->Listen(); }},
        {"TLSSocket::Bind called but socketState != TLS_SOCKET_OFFLINE",
         [](ISocket* s, ISocketProvider*, IIoMux*, USocket*, IInstanceLog*) {
             s->Connect("127.0.0.1:1", "localhost");
             s->Bind("127.0.0.1", 0);
         }},
        {"TLSSocket::Connect called but socketState != TLS_SOCKET_OFFLINE",
         [](ISocket* s, ISocketProvider*, IIoMux*, USocket*, IInstanceLog*) {
             s->Connect("127.0.0.1:1", "localhost");
             s->Connect("127.0.0.1:1", "localhost");
         }},
        {"TLSSocket::Send called for socket that is neither connecting nor connected",
         [](ISocket* s, ISocketProvider*, IIoMux*, USocket*, IInstanceLog*) { s->Send("x", 1); }},
        {"TLSSocket::Recv called with an already set receive buffer",
         [](ISocket* s, ISocketProvider*, IIoMux*, USocket*, IInstanceLog*) {
             static char buffer[1];
             s->Recv(buffer, 1, true);
             s->Recv(buffer, 1, true);
         }},
        {"TLSSocketProvider::UpgradeToTLSSocket\\(\\) must not be called with a TLS socket instance passed to "
         "fromTCPSocket!",
         [](ISocket* s, ISocketProvider* provider, IIoMux* iomux, USocket* user, IInstanceLog* log) {
             provider->UpgradeToTLSSocket(s, iomux, user, log, false, nullptr);
         }},
    };
    for (auto const& c : cases) {
        EXPECT_DEATH(
            {
                LogToStderr();
                IIoMux* iomux = IIoMux::Create(true, 0);
                TestLog log;
                std::vector<std::string> trace;
                TlsUser user(trace, "u");
                std::unique_ptr<ISocketProvider> tcp(CreateTCPSocketProvider());
                std::unique_ptr<ISocketProvider> tls(CreateTLSSocketProvider(tcp.get()));
                user.socket = tls->CreateSocket(iomux, &user, &log, false, nullptr);
                c.misuse(user.socket, tls.get(), iomux, &user, &log);
            },
            c.message);
    }
}

}  // namespace

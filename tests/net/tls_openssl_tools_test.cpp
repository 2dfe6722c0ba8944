// TLS sockets of the product against the openssl command's own client and
// server (s_client, s_server).

#include "net/tls_socket.h"

#include "tls_test_support.h"

namespace {

class TLSOpenSSLToolsTest : public TlsTest {
protected:
    // An s_server answering every line with the line reversed.
    std::unique_ptr<OpenSSLCommand> SServer(std::vector<std::string> const& extra)
    {
        std::vector<std::string> arguments{"s_server", "-accept", "127.0.0.1:0", "-cert", localhost.certFile,
                                           "-key",     localhost.keyFile, "-rev"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::unique_ptr<OpenSSLCommand>(new OpenSSLCommand(arguments));
    }
    static std::string Address(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }
    // Say hello, wait for the reversed line, note whether the session was resumed, close.
    static void Converse(std::vector<Step>& steps, std::function<std::string()> address, TlsUser* client,
                         char const* serverName, bool* resumed)
    {
        steps.push_back({[=] { client->socket->Connect(address().c_str(), serverName); },
                         [=] { return client->Heard("connect") || Ended(*client); }});
        steps.push_back({[=] {
                             client->ReceiveAll();
                             client->socket->Send("hello\n", 6);
                         },
                         [=] { return client->received.find("olleh") != std::string::npos || Ended(*client); }});
        steps.push_back({[=] {
                             *resumed = client->Tls()->SessionReused();
                             client->socket->Shutdown();
                         },
                         [=] { return Ended(*client); }});
    }
};

class TLSWithSServerTest : public TLSOpenSSLToolsTest, public ::testing::WithParamInterface<char const*> {};

INSTANTIATE_TEST_SUITE_P(Versions, TLSWithSServerTest, ::testing::Values("-tls1_3", "-tls1_2"),
                         [](auto const& info) { return std::string(info.param + 1); });

TEST_P(TLSWithSServerTest, ClientsCheckItsCertificateAndResumeTheirSession)
{
    std::unique_ptr<OpenSSLCommand> server = SServer({GetParam()});
    SSLSocketContext* context = ClientContext(true);
    ASSERT_TRUE(context->AddTrustedCertificates(localhost.certFile.c_str()));
    TlsUser& first = TlsSocket("first", context);
    TlsUser& second = TlsSocket("second", context);
    bool resumed[2] = {true, false};
    auto address = [&] { return Address(server->AcceptPort()); };
    std::vector<Step> steps{{nullptr, [&] { return server->AcceptPort() != 0; }}};
    Converse(steps, address, &first, "localhost", &resumed[0]);
    Converse(steps, address, &second, "localhost", &resumed[1]);
    ASSERT_TRUE(Run(steps, 20000)) << failedStep << "\n" << server->Output();
    EXPECT_NE(first.received.find("olleh"), std::string::npos);
    EXPECT_NE(second.received.find("olleh"), std::string::npos);
    EXPECT_FALSE(resumed[0]);
    EXPECT_TRUE(resumed[1]);
    EXPECT_EQ(second.shutdownReason, SOCKET_SHUTDOWN_NORMAL);
}

TEST_F(TLSOpenSSLToolsTest, AClientThatChecksTheServerRefusesAnUntrustedCertificate)
{
    std::unique_ptr<OpenSSLCommand> server = SServer({});
    TlsUser& client = TlsSocket("c", ClientContext(true));
    bool ok = Run({
        {nullptr, [&] { return server->AcceptPort() != 0; }},
        {[&] { client.socket->Connect(Address(server->AcceptPort()).c_str(), "localhost"); },
         [&] { return Ended(client); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(client.shutdownReason, SOCKET_CONNECT_FAILED);
    EXPECT_FALSE(client.Heard("connect"));
    EXPECT_TRUE(capture.Contains("X509 certificate error 18 (depth 0)"));
}

TEST_F(TLSOpenSSLToolsTest, SServerAnswersTheServerNameWithItsSecondCertificate)
{
    TestCertificate other = MakeCertificate(folder, "other.test");
    std::unique_ptr<OpenSSLCommand> server =
        SServer({"-servername", "other.test", "-cert2", other.certFile, "-key2", other.keyFile});
    SSLSocketContext* context = ClientContext(true);
    ASSERT_TRUE(context->AddTrustedCertificates(other.certFile.c_str()));
    TlsUser& client = TlsSocket("c", context);
    bool resumed = true;
    std::vector<Step> steps{{nullptr, [&] { return server->AcceptPort() != 0; }}};
    Converse(steps, [&] { return Address(server->AcceptPort()); }, &client, "other.test", &resumed);
    ASSERT_TRUE(Run(steps, 20000)) << failedStep << "\n" << server->Output();
    EXPECT_NE(client.received.find("olleh"), std::string::npos);
}

// s_client against the product's server: the server name chooses the
// certificate, and a second s_client resumes the first one's session.
TEST_F(TLSOpenSSLToolsTest, SClientGetsTheCertificateOfItsServerNameAndResumes)
{
    TestCertificate other = MakeCertificate(folder, "other.test");
    SSLSocketContext* serverContext = ServerContext();
    serverContext->SetServerCertificate(reinterpret_cast<unsigned char const*>(other.pem.data()), other.pem.size(),
                                        "other.test");
    TlsUser& server = Listener(serverContext);
    std::string const session = folder + "/session.pem";
    std::unique_ptr<OpenSSLCommand> clients[2];
    std::vector<Step> steps{Serve(server)};
    for (size_t i = 0; i < 2; i++) {
        steps.push_back({[&, i] {
                             clients[i].reset(new OpenSSLCommand({"s_client", "-connect", Endpoint(server),
                                                                  "-servername", "other.test",
                                                                  i ? "-sess_in" : "-sess_out", session}));
                             clients[i]->Input("hello\n");
                         },
                         [&, i] { return Connection(server, i) && Connection(server, i)->Heard("accepted"); }});
        steps.push_back({[&, i] { Connection(server, i)->ReceiveAll(); },
                         [&, i] { return Connection(server, i)->received == "hello\n"; }});
        steps.push_back({[&, i] { Connection(server, i)->socket->Send("olleh\n", 6); },
                         [&, i] { return clients[i]->Printed("olleh"); }});
        steps.push_back({[&, i] { clients[i]->CloseInput(); },
                         [&, i] { return clients[i]->Ended() && Ended(*Connection(server, i)); }});
    }
    ASSERT_TRUE(Run(steps, 20000)) << failedStep << "\n"
                                   << (clients[0] ? clients[0]->Output() : "") << "\n"
                                   << (clients[1] ? clients[1]->Output() : "");
    EXPECT_TRUE(clients[0]->Printed("subject=CN = other.test")) << clients[0]->Output();
    EXPECT_TRUE(clients[0]->Printed("New, TLSv1.3")) << clients[0]->Output();
    EXPECT_TRUE(clients[1]->Printed("Reused, TLSv1.3")) << clients[1]->Output();
    EXPECT_EQ(Connection(server, 0)->shutdownReason, SOCKET_CLOSED_BY_PEER);
}

}  // namespace

// Datagram TLS as the contexts build it: one handshake between two engines
// over a datagram socket pair, with the cookie exchange and SRTP keys.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "net/certificates.h"
#include "tls_test_support.h"

namespace {

struct Datagrams {
    std::vector<std::string> sent;
    // Every datagram the engine has ready goes out on `fd`, packed up to the MTU.
    void Out(OpenSSLInstance* ssl, int fd)
    {
        unsigned char buffer[SSLSocketContext::DTLS_MTU];
        while (unsigned long length = ssl->ReadEncoded(buffer, sizeof(buffer))) {
            sent.emplace_back(reinterpret_cast<char*>(buffer), length);
            EXPECT_EQ(send(fd, buffer, length, 0), ssize_t(length));
        }
    }
    // Every datagram waiting on `fd` goes into the engine.
    static void In(OpenSSLInstance* ssl, int fd)
    {
        unsigned char buffer[2048];
        ssize_t length;
        while ((length = recv(fd, buffer, sizeof(buffer), 0)) > 0)
            EXPECT_EQ(ssl->WriteEncoded(buffer, (unsigned long)length), (unsigned long)length);
    }
};

TEST(DTLSTest, AHandshakeOverADatagramPairExchangesACookieAndDerivesTheSameSRTPKeys)
{
    CaptureDebug capture;
    TestLog log;
    log.logFlags |= LOG_TLS;
    char name[] = "/tmp/tls-dtls-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string folder = name;
    TestCertificate serverCertificate = CreatedCertificate(folder, "server");
    TestCertificate clientCertificate = MakeCertificate(folder, "client");

    SSLSocketContext server(&log), client(&log);
    server.EnableDTLS(true);
    client.EnableDTLS(true);
    client.SetVerifyServer(false);  // DTLS-SRTP peers compare fingerprints instead
    server.SetServerCertificate(reinterpret_cast<unsigned char const*>(serverCertificate.pem.data()),
                                serverCertificate.pem.size(), nullptr);
    client.SetClientCertificate(reinterpret_cast<unsigned char const*>(clientCertificate.pem.data()),
                                clientCertificate.pem.size(), nullptr);
    ASSERT_TRUE(server.isDTLS());
    std::unique_ptr<OpenSSLInstance> serverSsl(server.CreateSSLInstance(&log, true, nullptr));
    std::unique_ptr<OpenSSLInstance> clientSsl(client.CreateSSLInstance(&log, false, "peer.test"));
    ASSERT_TRUE(serverSsl && clientSsl);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    Datagrams fromClient, fromServer;
    TLSResult clientResult = TLSResult::Again, serverResult = TLSResult::Again;
    for (int round = 0; round < 20 && (clientResult != TLSResult::Done || serverResult != TLSResult::Done); round++) {
        clientResult = clientSsl->DoHandshake();
        fromClient.Out(clientSsl.get(), pair[0]);
        Datagrams::In(serverSsl.get(), pair[1]);
        serverResult = serverSsl->DoHandshake();
        fromServer.Out(serverSsl.get(), pair[1]);
        Datagrams::In(clientSsl.get(), pair[0]);
    }
    ASSERT_EQ(clientResult, TLSResult::Done);
    ASSERT_EQ(serverResult, TLSResult::Done);

    // The server's first answer is a HelloVerifyRequest (handshake record,
    // message type 3), and the client says hello twice.
    ASSERT_FALSE(fromServer.sent.empty());
    EXPECT_EQ(fromServer.sent[0][0], 22);
    EXPECT_EQ(fromServer.sent[0][13], 3);
    EXPECT_GE(fromClient.sent.size(), 3u);
    for (auto const* flights : {&fromClient, &fromServer})
        for (auto const& datagram : flights->sent) EXPECT_LE(datagram.size(), SSLSocketContext::DTLS_MTU);

    EXPECT_STREQ(clientSsl->SrtpProfile(), "SRTP_AES128_CM_SHA1_80");
    EXPECT_STREQ(serverSsl->SrtpProfile(), "SRTP_AES128_CM_SHA1_80");
    ASSERT_TRUE(clientSsl->SrtpKeyingMaterial() && serverSsl->SrtpKeyingMaterial());
    EXPECT_EQ(Hex(clientSsl->SrtpKeyingMaterial(), OpenSSLInstance::SRTP_KEYING_LENGTH),
              Hex(serverSsl->SrtpKeyingMaterial(), OpenSSLInstance::SRTP_KEYING_LENGTH));
    // Each side has the fingerprint of the other's certificate.
    unsigned char* clientFingerprint =
        CertificateFingerprint(&log, reinterpret_cast<unsigned char const*>(clientCertificate.pem.data()),
                               clientCertificate.pem.size(), FINGERPRINT_SHA256);
    unsigned char* serverFingerprint =
        CertificateFingerprint(&log, reinterpret_cast<unsigned char const*>(serverCertificate.pem.data()),
                               serverCertificate.pem.size(), FINGERPRINT_SHA256);
    ASSERT_TRUE(serverSsl->PeerFingerprint() && clientSsl->PeerFingerprint());
    EXPECT_EQ(Hex(serverSsl->PeerFingerprint(), 32), Hex(clientFingerprint, 32));
    EXPECT_EQ(Hex(clientSsl->PeerFingerprint(), 32), Hex(serverFingerprint, 32));
    free(clientFingerprint);
    free(serverFingerprint);

    // Application data in one datagram.
    ASSERT_EQ(clientSsl->WriteDecoded("media", 5), TLSResult::Done);
    fromClient.Out(clientSsl.get(), pair[0]);
    Datagrams::In(serverSsl.get(), pair[1]);
    char text[16];
    unsigned long got = 0;
    ASSERT_EQ(serverSsl->ReadDecoded(text, sizeof(text), &got), TLSResult::Done);
    EXPECT_EQ(std::string(text, got), "media");

    close(pair[0]);
    close(pair[1]);
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace

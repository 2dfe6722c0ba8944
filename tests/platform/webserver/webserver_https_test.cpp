// HTTPS in platform-webserver, reached with curl and node: the server's own
// certificate made self-signed on the first start (key file mode 0600) or
// taken from its file, a certificate the app hands over for a host name, and
// the encrypted-connection flag the app sees for websockets over TLS.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/certificates.h"
#include "runtime/instance_log.h"
#include "support/capture_debug.h"
#include "webserver_fixture.h"

namespace {

std::string ReadFile(std::string const& path)
{
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

void WriteFile(std::string const& path, std::string const& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

class WebserverHttps : public WebserverFixture {
protected:
    void TearDown() override
    {
        WebserverFixture::TearDown();
        unlink(certFile.c_str());
        unlink(appCertFile.c_str());
        rmdir(folder.c_str());
    }

    void StartTls(uint64_t logFlags = 0)
    {
        certFile = folder + "/server.pem";
        appCertFile = folder + "/app.pem";
        WebserverConfig config;
        ASSERT_TRUE(WebserverConfig::ParseListen("127.0.0.1:0", config.listenTls[0]));
        config.listenTlsCount = 1;
        config.tlsCert = certFile.c_str();
        config.logFlags = logFlags;
        Start(config);
        ASSERT_NE(tlsPort, 0);
    }

    // "body|status" of an HTTPS GET of localhost (which is the certificates' name), trusting only `ca`.
    std::string Curl(std::string const& ca, std::string const& path)
    {
        std::string const p = std::to_string(tlsPort);
        return Shell("curl -sS -m 10 --cacert " + ca + " --resolve localhost:" + p + ":127.0.0.1 https://localhost:" +
                     p + path + " -w '|%{http_code}' 2>/dev/null");
    }

    // What the app answers a websocket at `url` asking whether it came over TLS.
    std::string WebsocketTls(std::string const& url, std::string const& ca = "")
    {
        std::string node = NodeFolder();
        return Shell("timeout 30 node " + node + "/websocket_tls_flag.js " + url + " " + ca + " 2>&1");
    }

    std::string certFile;
    std::string appCertFile;
    // The log of every test, kept until the server's loop has ended.
    CaptureDebug capture;
};

std::string const fileBody = [] {
    std::string body;
    for (size_t i = 0; i < 2400; i++) body += char('a' + i % 26);
    return body;
}();

TEST_F(WebserverHttps, FirstStartMakesAPrivateSelfSignedCertificateAndServesHttpsWithIt)
{
    StartTls();
    struct stat info;
    ASSERT_EQ(0, stat(certFile.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u) << "the private key is for the server alone";
    std::string const pem = ReadFile(certFile);
    EXPECT_EQ(0u, pem.find("-----BEGIN CERTIFICATE-----"));
    EXPECT_NE(std::string::npos, pem.find("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ("", Shell("ls " + folder + " | grep -v -x -e server.pem -e webserver")) << "no temporary file is left";

    EXPECT_EQ(fileBody + "|200", Curl(certFile, "/test/file"));
    EXPECT_EQ("|000", Curl("/dev/null", "/test/file")) << "the certificate is checked, not waved through";
}

TEST_F(WebserverHttps, AnExistingCertificateFileIsUsedAndLeftAsItIs)
{
    unsigned long length = 0;
    unsigned char* created = CreateCertificate(nullptr, &length, CERTIFICATE_RSA);
    ASSERT_TRUE(created);
    std::string const pem((char const*)created, length);
    free(created);
    WriteFile(folder + "/server.pem", pem);

    StartTls();
    EXPECT_EQ(pem, ReadFile(certFile));
    EXPECT_EQ(fileBody + "|200", Curl(certFile, "/test/file"));
}

// Sockets are hex-dumped under their log flags, but never the app's link,
// which carries the password and the key of a certificate handed over.
TEST_F(WebserverHttps, CertificateHandedOverByTheAppServesItsHost)
{
    StartTls(LOG_LOCAL_SOCKET | LOG_TCP);
    std::string const handed = Shell("curl -sS -m 20 http://127.0.0.1:" + std::to_string(port) +
                                     "/test/certificate?localhost 2>/dev/null");
    ASSERT_EQ(0u, handed.find("-----BEGIN CERTIFICATE-----")) << handed;
    WriteFile(appCertFile, handed);

    EXPECT_EQ(fileBody + "|200", Curl(appCertFile, "/test/file"));
    EXPECT_EQ("|000", Curl(certFile, "/test/file")) << "clients asking for the app's host get the app's certificate";
    EXPECT_TRUE(capture.Dumped("GET /test/certificate?localhost")) << "the client's request is dumped";
    EXPECT_FALSE(capture.Dumped("handover-secret"));
    EXPECT_FALSE(capture.Dumped("PRIVATE KEY"));
}

// Larger than one data part of the handover: a header, two data parts and
// the end carry it, and the server then serves its host with it.
TEST_F(WebserverHttps, CertificateOfMoreThanOnePartIsHandedOverWholeAndServed)
{
    StartTls(LOG_WEBSERVER);
    std::string const handed = Shell("curl -sS -m 20 http://127.0.0.1:" + std::to_string(port) +
                                     "/test/large-certificate?localhost 2>/dev/null");
    size_t const begin = handed.find("-----BEGIN CERTIFICATE-----");
    ASSERT_NE(std::string::npos, begin) << handed.substr(0, 200);
    ASSERT_GT(begin, 65535u) << "the text before the certificate alone fills more than one part";
    WriteFile(appCertFile, handed);

    // The padding ends the PEM within one line past 70,000 bytes.
    EXPECT_TRUE(capture.Contains("Webserver TLS certificate for localhost (700"))
        << "the server took the certificate with all its bytes";
    EXPECT_EQ(fileBody + "|200", Curl(appCertFile, "/test/file"));
    EXPECT_EQ("|000", Curl(certFile, "/test/file")) << "clients asking for the app's host get the app's certificate";
    EXPECT_FALSE(capture.Contains("handover-secret"));
}

TEST_F(WebserverHttps, WebsocketsOverTlsAreMarkedEncrypted)
{
    StartTls();
    // Never an authenticated system client: the app lets such clients log in
    // with the empty password, and this server authenticates nobody.
    EXPECT_EQ("tls:yes sysclient:no\n", WebsocketTls("wss://localhost:" + std::to_string(tlsPort) + "/test/ws", certFile));
    EXPECT_EQ("tls:no sysclient:no\n", WebsocketTls("ws://127.0.0.1:" + std::to_string(port) + "/test/ws"));
}

}  // namespace

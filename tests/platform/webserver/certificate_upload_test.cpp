// Certificates an app hands over on its link, put together from their parts:
// which parts are answered, what is dropped and why, and that the password
// never reaches the log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "net/certificates.h"
#include "net/socket.h"
#include "platform/webserver/certificate_upload.h"
#include "platform/webserver/tls_service.h"
#include "runtime/instance_log.h"
#include "support/capture_debug.h"
#include "webserver/extended_header.h"

namespace {

class UploadLog : public IInstanceLog {
public:
    UploadLog() { logFlags = LOG_WEBSERVER | LOG_TLS; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "upload"; }
};

std::string HeaderPart(char const* host, uint32_t size)
{
    ExtendedHeader header;
    header.SetString(DDT_CERTIFICATE_HOST, host);
    header.SetString(DDT_CERTIFICATE_PASSWORD, "never-logged");
    header.SetNumber(DDT_CERTIFICATE_SIZE, size);
    std::string out(header.Size(), '\0');
    header.Encode((unsigned char*)&out[0]);
    return out;
}

struct Part {
    uint32_t type;
    std::string data;
};

struct Case {
    char const* name;
    std::vector<Part> parts;
    std::vector<bool> answered;  // a send result is due for each part
    char const* logged;          // a line that must be in the log
};

class CertificateUploadTest : public ::testing::TestWithParam<Case> {
protected:
    CaptureDebug capture;
    UploadLog log;
};

TEST_P(CertificateUploadTest, PartsAreAnsweredAndFaultyCertificatesDropped)
{
    Case const& c = GetParam();
    CertificateUpload upload(&log, nullptr);
    std::vector<bool> answered;
    for (Part const& part : c.parts)
        answered.push_back(upload.Part(part.type, (unsigned char const*)part.data.data(), unsigned(part.data.size())));
    EXPECT_EQ(c.answered, answered);
    EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
    EXPECT_FALSE(capture.Contains("never-logged"));
}

std::vector<Case> const cases = {
    {"complete_without_tls",
     {{WS_CERTIFICATE_HEADER, HeaderPart("a.test", 10)}, {WS_CERTIFICATE_DATA, "0123"}, {WS_CERTIFICATE_DATA, "456789"},
      {WS_CERTIFICATE_END, ""}},
     {true, true, true, false},
     "certificate for a.test dropped: no TLS listener"},
    {"ended_early",
     {{WS_CERTIFICATE_HEADER, HeaderPart("a.test", 10)}, {WS_CERTIFICATE_DATA, "0123"}, {WS_CERTIFICATE_END, ""}},
     {true, true, false},
     "certificate for a.test dropped: it ended early"},
    {"next_began_early",
     {{WS_CERTIFICATE_HEADER, HeaderPart("a.test", 10)}, {WS_CERTIFICATE_DATA, "0123"},
      {WS_CERTIFICATE_HEADER, HeaderPart("b.test", 2)}, {WS_CERTIFICATE_DATA, "01"}},
     {true, true, true, true},
     "certificate for a.test dropped: the next one began"},
    {"too_many_bytes",
     {{WS_CERTIFICATE_HEADER, HeaderPart("a.test", 3)}, {WS_CERTIFICATE_DATA, "0123"}},
     {true, true},
     "certificate for a.test dropped: more bytes than announced came"},
    {"empty", {{WS_CERTIFICATE_HEADER, HeaderPart("a.test", 0)}, {WS_CERTIFICATE_DATA, "0"}}, {true, true},
     "certificate for a.test refused: size 0"},
    {"too_large",
     {{WS_CERTIFICATE_HEADER, HeaderPart("a.test", CertificateUpload::maxSize + 1)}, {WS_CERTIFICATE_DATA, "0"}},
     {true, true},
     "certificate for a.test refused: size 1048577"},
    {"undecodable_header", {{WS_CERTIFICATE_HEADER, "xy"}, {WS_CERTIFICATE_DATA, "0"}}, {true, true},
     "certificate header undecodable"},
    {"unknown_part", {{7, "x"}}, {false}, "certificate part 7 unknown"},
};

INSTANTIATE_TEST_SUITE_P(Uploads, CertificateUploadTest, ::testing::ValuesIn(cases),
                         [](::testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

// A new certificate; with a password, its key encrypted with it.
std::string Certificate(char const* password = nullptr)
{
    unsigned long length = 0;
    unsigned char* pem = CreateCertificate(nullptr, &length, CERTIFICATE_RSA);
    std::string text(pem ? (char const*)pem : "", pem ? length : 0);
    free(pem);
    if (!password) return text;
    BIO* in = BIO_new_mem_buf(text.data(), int(text.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, (void*)password);
    char* encrypted = nullptr;
    long encryptedLength = BIO_get_mem_data(out, &encrypted);
    std::string result = text.substr(0, text.find("-----BEGIN PRIVATE KEY-----"));
    result.append(encrypted, size_t(encryptedLength));
    BIO_free(out);
    EVP_PKEY_free(key);
    BIO_free(in);
    return result;
}

class CertificateUploadTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mkdtemp(folder));
        own = std::string(folder) + "/server.pem";
        tcp = CreateTCPSocketProvider();
        tls = new TlsService(tcp, &log, own.c_str());
    }
    void TearDown() override
    {
        delete tls;
        delete tcp;
        unlink(own.c_str());
        rmdir(folder);
    }
    // Hands `pem` over in two data parts.
    void Upload(std::string const& pem, char const* password)
    {
        ExtendedHeader header;
        header.SetString(DDT_CERTIFICATE_HOST, "app.test");
        header.SetString(DDT_CERTIFICATE_PASSWORD, password);
        header.SetNumber(DDT_CERTIFICATE_SIZE, uint32_t(pem.size()));
        std::string encoded(header.Size(), '\0');
        header.Encode((unsigned char*)&encoded[0]);
        CertificateUpload upload(&log, tls);
        auto const* bytes = (unsigned char const*)pem.data();
        size_t const half = pem.size() / 2;
        EXPECT_TRUE(upload.Part(WS_CERTIFICATE_HEADER, (unsigned char const*)encoded.data(), unsigned(encoded.size())));
        EXPECT_TRUE(upload.Part(WS_CERTIFICATE_DATA, bytes, unsigned(half)));
        EXPECT_TRUE(upload.Part(WS_CERTIFICATE_DATA, bytes + half, unsigned(pem.size() - half)));
        EXPECT_FALSE(upload.Part(WS_CERTIFICATE_END, nullptr, 0));
        EXPECT_FALSE(capture.Contains(password)) << "the password stays out of the log";
    }

    CaptureDebug capture;
    UploadLog log;
    char folder[32] = "/tmp/cert-upload-XXXXXX";
    std::string own;
    ISocketProvider* tcp = nullptr;
    TlsService* tls = nullptr;
};

TEST_F(CertificateUploadTls, ACompleteCertificateGoesToTheTlsListenersForItsHost)
{
    std::string const pem = Certificate();
    ASSERT_FALSE(pem.empty());
    Upload(pem, "unused-secret");
    std::string const size = std::to_string(pem.size());
    EXPECT_TRUE(capture.Contains("Webserver TLS certificate for app.test (" + size + " bytes)"));
    EXPECT_TRUE(capture.Contains("hostName:app.test"));
    EXPECT_FALSE(capture.Contains("CreateNewSSLContext")) << "the context took the certificate";
}

TEST_F(CertificateUploadTls, AnEncryptedKeyIsOpenedWithItsPassword)
{
    std::string const pem = Certificate("key-secret");
    ASSERT_NE(std::string::npos, pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    Upload(pem, "key-secret");
    EXPECT_TRUE(capture.Contains("hostName:app.test"));
    EXPECT_FALSE(capture.Contains("CreateNewSSLContext")) << "the context took the certificate";
    EXPECT_FALSE(capture.Contains("dropped"));
}

TEST_F(CertificateUploadTls, AKeyThatDoesNotOpenWithThePasswordIsDropped)
{
    Upload(Certificate("key-secret"), "wrong-secret");
    EXPECT_TRUE(capture.Contains("certificate for app.test dropped: its key does not open with its password"));
    EXPECT_FALSE(capture.Contains("hostName:app.test"));
}

}  // namespace

// Certificates an app hands over on its link, put together from their parts:
// which parts are answered, what is dropped and why, and that the password
// never reaches the log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

TEST(CertificateUploadTls, ACompleteCertificateGoesToTheTlsListenersForItsHost)
{
    CaptureDebug capture;
    UploadLog log;
    char folder[] = "/tmp/cert-upload-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const own = std::string(folder) + "/server.pem";
    ISocketProvider* tcp = CreateTCPSocketProvider();
    {
        TlsService tls(tcp, &log, own.c_str());
        unsigned long length = 0;
        unsigned char* pem = CreateCertificate(nullptr, &length, CERTIFICATE_RSA);
        ASSERT_TRUE(pem);
        CertificateUpload upload(&log, &tls);
        std::string const header = HeaderPart("app.test", uint32_t(length));
        EXPECT_TRUE(upload.Part(WS_CERTIFICATE_HEADER, (unsigned char const*)header.data(), unsigned(header.size())));
        unsigned long const half = length / 2;
        EXPECT_TRUE(upload.Part(WS_CERTIFICATE_DATA, pem, unsigned(half)));
        EXPECT_TRUE(upload.Part(WS_CERTIFICATE_DATA, pem + half, unsigned(length - half)));
        EXPECT_FALSE(upload.Part(WS_CERTIFICATE_END, nullptr, 0));
        free(pem);
        EXPECT_TRUE(capture.Contains("Webserver TLS certificate for app.test (" + std::to_string(length) + " bytes)"));
        EXPECT_TRUE(capture.Contains("SetServerCertificate certLen:" + std::to_string(length) + " hostName:app.test"));
        EXPECT_FALSE(capture.Contains("never-logged"));
    }
    delete tcp;
    unlink(own.c_str());
    rmdir(folder);
}

}  // namespace

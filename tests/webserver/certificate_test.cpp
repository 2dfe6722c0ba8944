// Handing a server certificate to the web server over the link: the header
// with host, password and size, the bytes in chunks of at most 65535, one per
// send result, and the end message once no certificate is left.

#include <string>
#include <vector>

#include "link_test_support.h"

namespace {

// Byte i is i*7+1 modulo 256, so the bytes start 01 08 0f 16, the four bytes the app must report
// in the first test.
std::vector<unsigned char> Certificate(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

}  // namespace

TEST_F(LinkTest, CertificateTravelsAsHeaderTwoChunksAndTheEnd)
{
    // 70000 bytes split into 65535 and 70000 - 65535 = 4465, so the link carries header, two data
    // chunks and the end: four messages.
    auto const cert = Certificate(70000);
    log.logFlags |= LOG_LOCAL_SOCKET;  // the link is dumped, but not while a certificate travels
    // The number of WSM_SET_CERTIFICATE messages that must be on the link after each step; each
    // step raises it by one before answering.
    size_t expected = 1;
    // A send result on the certificate connection is what releases the next part, so each answer
    // must produce exactly one further message.
    auto answer = [&] { Link().Send(WS_CONNECTION_ID_CERTIFICATE, WSM_SEND_RESULT, 0); };
    auto sent = [&] { return Link().Count(WSM_SET_CERTIFICATE) == expected; };
    bool ok = Run({
        Connect(),
        {[&] { plugin->SendCertificate("s3cret-pw", cert.data(), cert.size(), "host.example", nullptr); }, sent},
        {[&] { expected = 2, answer(); }, sent},
        {[&] { expected = 3, answer(); }, sent},
        {[&] { expected = 4, answer(); }, [&] { return sent() && app.Heard("certificate:\x01\x08\x0f\x16"); }},
    });
    ASSERT_TRUE(ok) << failedStep;

    auto const m = Link().Of(WSM_SET_CERTIFICATE);
    ASSERT_EQ(m.size(), 4u);
    for (auto const& message : m) EXPECT_EQ(message.id, WS_CONNECTION_ID_CERTIFICATE);
    EXPECT_EQ(m[0].generalPurpose, uint32_t(WS_CERTIFICATE_HEADER));
    ExtendedHeader header;
    // The header travels only in the first message and carries host, password and total size.
    ASSERT_TRUE(m[0].Decode(header, &log));
    EXPECT_STREQ(header.GetString(DDT_CERTIFICATE_HOST), "host.example");
    EXPECT_STREQ(header.GetString(DDT_CERTIFICATE_PASSWORD), "s3cret-pw");
    EXPECT_EQ(header.GetNumber(DDT_CERTIFICATE_SIZE), 70000u);

    EXPECT_EQ(m[1].generalPurpose, uint32_t(WS_CERTIFICATE_DATA));
    EXPECT_EQ(m[2].generalPurpose, uint32_t(WS_CERTIFICATE_DATA));
    ASSERT_EQ(m[1].data.size(), 65535u);
    ASSERT_EQ(m[2].data.size(), 4465u);
    EXPECT_EQ(m[1].data + m[2].data, std::string(cert.begin(), cert.end()));
    EXPECT_EQ(m[3].generalPurpose, uint32_t(WS_CERTIFICATE_END));
    EXPECT_TRUE(m[3].data.empty());

    EXPECT_EQ(app.Count("certificate:"), 1u);
    EXPECT_TRUE(capture.Contains("::WebserverPluginSendCertificateResult"));
    EXPECT_FALSE(capture.Contains("s3cret-pw")) << "the password stays out of the log";
    EXPECT_FALSE(capture.Dumped("s3cret-pw")) << "the password stays out of the hex dumps";
    // The first 64 certificate bytes must not appear in any dump, although the link was dumped
    // before and after the transfer.
    EXPECT_FALSE(capture.Dumped(std::string(cert.begin(), cert.begin() + 64))) << "the certificate too";
    EXPECT_FALSE(capture.dumped.empty()) << "the link was dumped before and after";
}

TEST_F(LinkTest, QueuedCertificatesFollowEachOtherAndOneEndClosesThem)
{
    // The first certificate passes null and the second passes other; the counts below show the
    // null one reported to app and the second to other.
    auto const first = Certificate(10), second = Certificate(20);
    TestApp other("other");
    auto answer = [&] { Link().Send(WS_CONNECTION_ID_CERTIFICATE, WSM_SEND_RESULT, 0); };
    // Makes a condition for a given count; n is captured by value so each step keeps its own
    // count.
    auto sent = [&](size_t n) { return [&, n] { return Link().Count(WSM_SET_CERTIFICATE) == n; }; };
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->SendCertificate("a", first.data(), first.size(), "one", nullptr);
             plugin->SendCertificate("b", second.data(), second.size(), "two", &other);
         },
         sent(1)},
        {answer, sent(2)},
        {answer, [&] { return sent(3)() && app.Count("certificate:") == 1; }},
        {answer, sent(4)},
        {answer, [&] { return sent(5)() && other.Count("certificate:") == 1; }},
    });
    ASSERT_TRUE(ok) << failedStep;

    auto const m = Link().Of(WSM_SET_CERTIFICATE);
    std::vector<uint32_t> parts;
    for (auto const& message : m) parts.push_back(message.generalPurpose);
    // No end message stands between the two certificates: the second header follows the first
    // one's data, and a single end follows the last data.
    EXPECT_EQ(parts, (std::vector<uint32_t>{WS_CERTIFICATE_HEADER, WS_CERTIFICATE_DATA, WS_CERTIFICATE_HEADER,
                                            WS_CERTIFICATE_DATA, WS_CERTIFICATE_END}));
    ExtendedHeader header;
    // m[2] is the second header, with host "two", and m[3] holds its 20 bytes.
    ASSERT_TRUE(m[2].Decode(header, &log));
    EXPECT_STREQ(header.GetString(DDT_CERTIFICATE_HOST), "two");
    EXPECT_EQ(m[3].data.size(), 20u);
}

TEST_F(LinkTest, CertificateWhileNotConnectedSendsNothing)
{
    auto const cert = Certificate(10);
    bool ok = Run({
        {[&] {
             // SendCertificate is called after Open but before Listen, so no link exists yet;
             // after the web root message and Sync nothing about the certificate may have been
             // sent or reported.
             Open();
             plugin->SendCertificate("pw", cert.data(), cert.size(), "host", nullptr);
             server->Listen();
         },
         [&] { return !server->links.empty() && Link().Count(WSM_SET_PLUGINS_WEB_ROOT) == 1; }},
        Sync(),
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Link().Count(WSM_SET_CERTIFICATE), 0u);
    EXPECT_EQ(app.Count("certificate:"), 0u);
}

// Embedded files answered by the link itself, driven by a fake web server:
// entity tags, byte ranges that stay inside the file, chunks, the gzip flag,
// the build prefix, and the requests that reach the app instead.

#include <cstdlib>
#include <iterator>

#include "link_test_support.h"
#include "webserver/http_range.h"
#include "webserver/httpfile.h"

namespace {

// Builds a letter string that depends on position; for example, i=0 gives 'a', i=1 gives 'h'
// (7%26), and i=26 gives (182+1)%26=1, which is 'b'. A body cut from the wrong offset therefore
// shows up in the equality checks below.
std::string Pattern(size_t length)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; i++) s[i] = char('a' + (i * 7 + i / 26) % 26);
    return s;
}

// The pointer is only valid while the string lives. The strings below are defined before the
// httpfile objects that take these pointers, so they are initialized first within this translation
// unit.
unsigned char const* Bytes(std::string const& s) { return reinterpret_cast<unsigned char const*>(s.data()); }

// The page's entity tag. The first test sends it back so the request matches the file's tag.
char const pageTag[] = "0123456789abcdef0123456789abcdef";
// 2415 bytes, so the last byte index is 2414; every expected range in RangesStayInsideTheFile is
// written against this size.
std::string const page = Pattern(2415);
// 70000 bytes, more than one 65535-byte chunk: it is sent as 65535 + 4465.
std::string const big = Pattern(70000);
std::string const script = Pattern(300);
httpfile pageFile("test-page.htm", Bytes(page), unsigned(page.size()), 0, pageTag);
// The fourth argument is 0 here and HTTPFILE_GZIP for scriptFile; only scriptFile's answer is
// expected to carry WSR_FLAG_GZIP.
httpfile bigFile("test-big.bin", Bytes(big), unsigned(big.size()), 0, "ffffffffffffffffffffffffffffffff");
// Its name holds the "web/" part, so it is reached through the "web" listen path with the resource
// "/test-lib.js".
httpfile scriptFile("web/test-lib.js", Bytes(script), unsigned(script.size()), HTTPFILE_GZIP,
                    "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");

// Builds a GET request header for one resource. The registered path defaults to "/app", and no
// entity tag is sent unless one is given. Ranges are packed into one flat buffer, each entry
// taking WS_RANGE_ITEM_SIZE bytes at offset i * WS_RANGE_ITEM_SIZE.
std::string GetFor(char const* resource, char const* registered = "/app", char const* etag = nullptr,
                   std::vector<HTTPRange> const& ranges = {})
{
    // With no ranges the buffer stays empty and SetRanges is skipped, so an empty buffer's data
    // pointer is never handed over.
    std::vector<unsigned char> encoded(ranges.size() * WS_RANGE_ITEM_SIZE);
    for (size_t i = 0; i < ranges.size(); i++)
        ExtendedHeader::EncodeRange(&encoded[i * WS_RANGE_ITEM_SIZE], ranges[i].type, ranges[i].first,
                                    ranges[i].second);
    return Header([&](ExtendedHeader& h) {
        h.SetString(DDT_REQUEST_PATH, resource);
        h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, registered);
        h.SetString(DDT_ETAG, etag);
        if (!ranges.empty()) h.SetRanges(encoded.data(), unsigned(ranges.size()));
    });
}

}  // namespace

class StaticFileTest : public LinkTest {
protected:
    // The app's web path with the build prefix (written untidily on purpose) and
    // its "web" path without one; requests no file answers are redirected or
    // refused as the app does it.
    Step Serve()
    {
        // Any request that reaches the app tries a redirect into the "131930" prefix (length 6).
        // If none is built, it is cancelled as not found. Per the cases below, "/" and
        // "/test-page.htm" are redirected, while "/131930test-page.htm" and "/131930/missing.htm"
        // are not.
        app.onHttp = [](IWebserverPlugin* p, ws_request_type_t, char const* resource, size_t) {
            if (!p->BuildRedirect(resource, "131930", 6)) p->Cancel(WSP_CANCEL_NOT_FOUND);
        };
        return {[this] {
                    plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, " /131930/ ");
                    plugin->HttpListen("web", nullptr, nullptr, nullptr, nullptr);
                },
                [this] { return Link().received.size() == 3; }};
    }
    // Every request that closed is reported gone, so its file user frees itself.
    Step Finish()
    {
        return {[this] {
                    // Only ids that sent WSM_MESSAGE_HANDLER_CLOSED are answered, one
                    // WSM_SHUTDOWN_COMPLETE each.
                    for (auto const& m : Link().Of(WSM_MESSAGE_HANDLER_CLOSED))
                        Link().Send(m.id, WSM_SHUTDOWN_COMPLETE, 0);
                },
                nullptr};
    }
    // Returns the decoded header of the id's first WSM_SEND_META_DATA and keeps that raw message
    // in metaData, so tests can read its generalPurpose. The reference is the fixture's one
    // member, so each call overwrites what the previous call returned.
    ExtendedHeader& Meta(uint32_t id)
    {
        // Cleared first, so an id without meta data, or with empty meta data such as a refusal,
        // yields an empty header rather than the previous id's.
        meta.Clear();
        for (auto const& m : Link().For(id)) {
            if (m.type != WSM_SEND_META_DATA) continue;
            metaData = m;
            if (!m.data.empty()) {
                EXPECT_TRUE(metaData.Decode(meta, &log));
            }
            // Only the first meta data message of the id counts.
            break;
        }
        return meta;
    }
    std::string Body(uint32_t id)
    {
        std::string body;
        // Chunks are joined in arrival order, so a reordered or missing chunk makes the comparison
        // with the source string fail.
        for (auto const& m : Link().For(id))
            if (m.type == WSM_SEND) body += m.data;
        return body;
    }

    WireMessage metaData;
    ExtendedHeader meta;
};

TEST_F(StaticFileTest, AMatchingEntityTagIsAnsweredUnchangedWithoutContent)
{
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(1, WSM_GET_REQUEST, 0, GetFor("/131930/test-page.htm", "/app", pageTag)); },
         [&] { return Link().Has(1, WSM_MESSAGE_HANDLER_CLOSED); }},
        Finish(),
        Sync(),
    });
    ASSERT_TRUE(ok) << failedStep;
    // A matching tag must not produce any WSM_SEND.
    EXPECT_EQ(Link().For(1).size(), 2u) << "meta data and the close, no body";
    ExtendedHeader& h = Meta(1);
    EXPECT_EQ(h.GetTransferType(), unsigned(WSP_INT_UNCHANGED));
    // The transfer size is 0 for an unchanged answer, not the page's 2415 bytes.
    EXPECT_EQ(h.GetTransferSize(), 0u);
    EXPECT_STREQ(h.GetString(DDT_ETAG), pageTag);
    EXPECT_EQ(app.Count("http:"), 0u) << "the app is not asked";
}

TEST_F(StaticFileTest, RangesStayInsideTheFile)
{
    struct Case {
        HTTPRange range;
        int first;  // -1: refused
        int last;
    };
    // Worked cases for the 2415-byte page: a suffix of 100 gives 2415-100=2315..2414; first/last
    // 2400..99999 is cut to 2400..2414; from 2415 starts past the end and is refused; first
    // greater than last (100..50) and a negative first are refused.
    Case const cases[] = {
        {{WS_RANGE_SUFFIX, 0, 100}, 2315, 2414},
        {{WS_RANGE_SUFFIX, 0, 5000}, 0, 2414},  // longer than the file: the whole file
        {{WS_RANGE_SUFFIX, 0, 0}, -1, 0},
        {{WS_RANGE_FIRST_LAST, 0, 99}, 0, 99},
        {{WS_RANGE_FIRST_LAST, 2400, 99999}, 2400, 2414},
        {{WS_RANGE_FIRST_LAST, 7, 7}, 7, 7},
        {{WS_RANGE_FIRST_LAST, 100, 50}, -1, 0},
        {{WS_RANGE_FIRST_LAST, -5, 10}, -1, 0},
        {{WS_RANGE_FIRST_LAST, 2415, 2500}, -1, 0},
        {{WS_RANGE_FROM, 2000, 0}, 2000, 2414},
        {{WS_RANGE_FROM, 2415, 0}, -1, 0},
        {{WS_RANGE_FROM, -1, 0}, -1, 0},
        {{WS_RANGE_NONE, 0, 0}, -1, 0},
        {{ws_range_type_t(9), 5, 6}, 0, 0},  // a type this side does not know: the first byte
    };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] {
             for (uint32_t i = 0; i < std::size(cases); i++)
                 Link().Send(10 + i, WSM_GET_REQUEST, 0,
                             GetFor("/131930/test-page.htm", "/app", nullptr, {cases[i].range, {WS_RANGE_NONE, 0, 0}}));
         },
         [&] {
             for (uint32_t i = 0; i < std::size(cases); i++)
                 if (!Link().Has(10 + i, cases[i].first < 0 ? WSM_SEND_META_DATA : WSM_SEND)) return false;
             return true;
         }},
        {[&] {
             // One send result per chunk lets each file finish. The wait then counts closes over
             // all cases, so refused requests must close their handlers too.
             for (auto const& m : Link().Of(WSM_SEND)) Link().Send(m.id, WSM_SEND_RESULT, 0);
         },
         [&] { return Link().Count(WSM_MESSAGE_HANDLER_CLOSED) == std::size(cases); }},
        Finish(),
        Sync(),
    });
    ASSERT_TRUE(ok) << failedStep;
    for (uint32_t i = 0; i < std::size(cases); i++) {
        Case const& c = cases[i];
        ExtendedHeader& h = Meta(10 + i);
        if (c.first < 0) {
            EXPECT_EQ(metaData.generalPurpose, WSP_CANCEL_BAD_REQUEST) << i;
            EXPECT_TRUE(Body(10 + i).empty()) << i;
            continue;
        }
        ASSERT_EQ(h.GetRangeCount(), 1u) << i;
        ws_range_type_t type;
        int32_t first, last;
        h.GetRange(0, type, first, last);
        // Whatever type was asked for, the answer states the range as first/last.
        EXPECT_EQ(type, WS_RANGE_FIRST_LAST) << i;
        EXPECT_EQ(first, c.first) << i;
        EXPECT_EQ(last, c.last) << i;
        EXPECT_EQ(h.GetTransferType(), unsigned(WSP_RESPONSE_HTML)) << i;
        // The transfer size stays the whole file's 2415 bytes even when only a slice is sent.
        EXPECT_EQ(h.GetTransferSize(), 2415u) << i;
        EXPECT_STREQ(h.GetString(DDT_ETAG), pageTag) << i;
        // Length is last - first + 1, e.g. the 7..7 case yields exactly one byte.
        EXPECT_EQ(Body(10 + i), page.substr(size_t(c.first), size_t(c.last - c.first + 1))) << i;
    }
}

TEST_F(StaticFileTest, AWholeFileGoesInChunksOfAtMost65535BytesOnePerSendResult)
{
    auto sends = [&] { return Link().Count(WSM_SEND); };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(1, WSM_GET_REQUEST, 0, GetFor("/131930/test-big.bin")); }, [&] { return sends() == 1; }},
        Sync(),
        {[&] {
             EXPECT_EQ(sends(), 1u);
             Link().Send(1, WSM_SEND_RESULT, 0);
         },
         [&] { return sends() == 2; }},
        {[&] { Link().Send(1, WSM_SEND_RESULT, 0); }, [&] { return Link().Has(1, WSM_MESSAGE_HANDLER_CLOSED); }},
        Finish(),
        Sync(),
    });
    ASSERT_TRUE(ok) << failedStep;
    auto chunks = Link().Of(WSM_SEND);
    // 65535 + 4465 = 70000, the size of big.
    EXPECT_EQ(chunks[0].data.size(), 65535u);
    EXPECT_EQ(chunks[1].data.size(), 4465u);
    EXPECT_EQ(Body(1), big);
    // The transfer type follows the file: .bin gives binary here, .htm gives HTML and .js gives
    // JavaScript in the other tests.
    EXPECT_EQ(Meta(1).GetTransferType(), unsigned(WSP_RESPONSE_BINARY));
    // Reads the member that the Meta(1) call just above filled.
    EXPECT_EQ(meta.GetRangeCount(), 0u);
}

TEST_F(StaticFileTest, CompressedFilesCarryTheGzipFlagAndPathsBelowTheWebPathFindTheirFiles)
{
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(1, WSM_GET_REQUEST, 0, GetFor("/test-lib.js?v=2", "/app/web")); },
         [&] { return Link().Has(1, WSM_SEND); }},
        {[&] { Link().Send(1, WSM_SEND_RESULT, 0); }, [&] { return Link().Has(1, WSM_MESSAGE_HANDLER_CLOSED); }},
        Finish(),
        Sync(),
    });
    ASSERT_TRUE(ok) << failedStep;
    ExtendedHeader& h = Meta(1);
    EXPECT_EQ(h.GetTransferType(), unsigned(WSP_RESPONSE_JAVASCRIPT));
    EXPECT_EQ(h.GetTransferFlags(), unsigned(WSR_FLAG_GZIP));
    EXPECT_EQ(Body(1), script);
}

TEST_F(StaticFileTest, RequestsNoFileAnswersReachTheApp)
{
    struct Case {
        char const* resource;
        unsigned answer;          // general purpose of the meta data
        char const* redirection;  // for redirects
    };
    // Only the first case keeps the "131930/" prefix with a name no file has; the others show
    // which paths BuildRedirect turns into redirects.
    Case const cases[] = {
        {"/131930/missing.htm", WSP_CANCEL_NOT_FOUND, nullptr},  // below the prefix, not embedded
        {"/", WS_META_REDIRECT, "./131930/"},
        {"/test-page.htm", WS_META_REDIRECT, "./131930/test-page.htm"},  // outside the prefix
        {"/131930test-page.htm", WSP_CANCEL_NOT_FOUND, nullptr},         // begins with a digit: not redirected
        {"", WSP_CANCEL_BAD_REQUEST, nullptr},                           // no path at all
    };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] {
             for (uint32_t i = 0; i < std::size(cases); i++)
                 Link().Send(1 + i, WSM_GET_REQUEST, 0, GetFor(*cases[i].resource ? cases[i].resource : nullptr));
         },
         [&] { return Link().Count(WSM_SEND_META_DATA) == std::size(cases); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    for (uint32_t i = 0; i < std::size(cases); i++) {
        ExtendedHeader& h = Meta(1 + i);
        EXPECT_EQ(metaData.generalPurpose, cases[i].answer) << cases[i].resource;
        if (cases[i].redirection) {
            EXPECT_STREQ(h.GetString(DDT_REDIRECT_PATH), cases[i].redirection);
        }
    }
    // Only the first request, with id 1, is expected to reach the app as an HTTP call.
    EXPECT_TRUE(app.Heard("http:1:/131930/missing.htm"));
    EXPECT_FALSE(app.Heard("http:1:")) << "a request without path is refused before the app";
}

// HTTPParser on well-formed heads: pieces, the first line, the decoded
// fields, the field list and the limits that still accept.

#include "webserver/http_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/capture_debug.h"

namespace {

// Feeds `head` in one call.
void Parse(HTTPParser& parser, std::string const& head, UHTTPParser* user = nullptr, unsigned* used = nullptr)
{
    // When used is given, it receives the count of bytes that ParseData consumed.
    unsigned n = parser.ParseData(head.data(), unsigned(head.size()), user);
    if (used) *used = n;
}

std::string FieldList(HTTPParser const& parser)
{
    // A null buffer of size 0 asks GetFieldListCopy to allocate one, which free later releases.
    // The list is built with its length so that the NUL separators inside it are kept, and a null
    // buffer yields an empty string.
    char* buffer = nullptr;
    unsigned size = 0;
    unsigned length = parser.GetFieldListCopy(buffer, size);
    std::string list(buffer ? buffer : "", length);
    free(buffer);
    return list;
}

// A user that refuses every request right after its request line and keeps the target it was
// shown.
class Refuse : public UHTTPParser {
public:
    bool HTTPParserRequestLine(HTTPParser* parser) override
    {
        // Copied into a std::string so the test can check it after ParseData has returned.
        seenTarget = parser->GetTarget();
        return false;
    }
    std::string seenTarget;
};

TEST(HttpParser, RequestLineInThreePiecesIsParsedOnceComplete)
{
    HTTPParser parser;
    std::string head = "GET /messages/quenlix-topic.htm?a=b HTTP/1.1\r\nHost: example.com\r\n\r\n";
    // The cuts fall inside the method and inside the target, so the first line is split twice
    // before it ends.
    unsigned cuts[] = {5, 20, unsigned(head.size())};
    unsigned at = 0;
    for (unsigned cut : cuts) {
        // Each call must take every byte it is given, even while the line is still incomplete.
        EXPECT_EQ(cut - at, parser.ParseData(head.data() + at, cut - at, nullptr));
        at = cut;
        if (cut < head.size()) {
            EXPECT_EQ(HTTP_PARSE_MORE_DATA, parser.GetError());
        }
    }
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_EQ(HTTP_METHOD_GET, parser.GetMethod());
    EXPECT_STREQ("/messages/quenlix-topic.htm", parser.GetTarget());
    EXPECT_STREQ("a=b", parser.GetQuery());
    // The version is read as major times 256 plus minor, so 1.1 gives 0x101 and 1.0 gives 0x100.
    EXPECT_EQ(0x101u, parser.GetVersion());
    EXPECT_STREQ("example.com", parser.GetHost());
    // Results are shared HTTPLib objects, so the pointer itself is compared.
    EXPECT_EQ(&HTTPLib::HTTP_200, parser.GetResult());
}

TEST(HttpParser, ByteByByteGivesTheSameHead)
{
    std::string head = "POST /a HTTP/1.0\r\nContent-Length: 12\r\nX-One: 1\r\n\r\n";
    HTTPParser parser;
    // Each call gets the address of a single local char, so no call can see the bytes that follow
    // it.
    for (char c : head) EXPECT_EQ(1u, parser.ParseData(&c, 1, nullptr));
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_EQ(HTTP_METHOD_POST, parser.GetMethod());
    EXPECT_EQ(0x100u, parser.GetVersion());
    EXPECT_EQ(12u, parser.GetContentLength());
    // The lookup name is lower case while the head has "X-One", so matching does not depend on
    // case.
    EXPECT_STREQ("1", parser.GetFieldValue("x-one"));
}

TEST(HttpParser, RunsOfSlashesCollapseBeforeTheQuery)
{
    HTTPParser parser;
    // Slashes collapse only in the path; the query keeps its "//".
    Parse(parser, "GET //a//b?x=//y HTTP/1.1\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_STREQ("/a/b", parser.GetTarget());
    EXPECT_STREQ("x=//y", parser.GetQuery());
}

TEST(HttpParser, TargetWithoutQueryHasNoQuery)
{
    HTTPParser parser;
    Parse(parser, "OPTIONS * HTTP/1.1\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_STREQ("*", parser.GetTarget());
    // With no '?' in the target, the query is null, not an empty string.
    EXPECT_EQ(nullptr, parser.GetQuery());
}

TEST(HttpParser, EveryMethodOfTheTableIsRead)
{
    // Relies on the methods from GET to SYSCLIENT forming one unbroken run of enum values, and on
    // MethodName giving the exact text the parser accepts.
    for (unsigned m = HTTP_METHOD_GET; m <= HTTP_METHOD_SYSCLIENT; m++) {
        http_request_method_t method = static_cast<http_request_method_t>(m);
        HTTPParser parser;
        Parse(parser, std::string(HTTPLib::MethodName(method)) + " / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(HTTP_PARSE_DONE, parser.GetError()) << m;
        EXPECT_EQ(method, parser.GetMethod());
        EXPECT_TRUE(parser.IsRequest());
    }
}

TEST(HttpParser, ConsumesTheHeadAndLeavesTheBody)
{
    HTTPParser parser;
    std::string head = "PUT /f HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
    unsigned used;
    Parse(parser, head + "body", nullptr, &used);
    EXPECT_EQ(HTTP_PARSE_DONE, parser.GetError());
    // The body bytes are not consumed, so the caller reads the body from data + used.
    EXPECT_EQ(head.size(), used);
}

TEST(HttpParser, ResponseLineGivesVersionAndStatus)
{
    HTTPParser parser;
    Parse(parser, "HTTP/1.0 308 Permanent Redirect\r\nLocation: /b\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_FALSE(parser.IsRequest());
    EXPECT_EQ(0x100u, parser.GetVersion());
    EXPECT_EQ(&HTTPLib::HTTP_308, parser.GetResult());
    EXPECT_STREQ("/b", parser.GetFieldValue("location"));
}

TEST(HttpParser, ResponseWithoutReasonPhrase)
{
    HTTPParser parser;
    Parse(parser, "HTTP/1.1 204\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_EQ(204u, parser.GetResult()->code);
}

// The parser stops as soon as the callback refuses. The field lines after the request line are
// never consumed, so used ends with the 24 bytes of the first line.
TEST(HttpParser, UserRefusalEndsWithRejected)
{
    HTTPParser parser;
    Refuse user;
    std::string head = "GET /not-here HTTP/1.1\r\nHost: a\r\n\r\n";
    unsigned used;
    Parse(parser, head, &user, &used);
    EXPECT_EQ(HTTP_PARSE_REJECTED, parser.GetError());
    EXPECT_EQ("/not-here", user.seenTarget);
    EXPECT_EQ(strlen("GET /not-here HTTP/1.1\r\n"), used);
}

// A parser that has finished, whether the head was good or bad, starts a new head on its next
// call. Fields, target and result from the earlier head must not survive, which is why x-a is null
// and the result is back to 200.
TEST(HttpParser, FinishedParserStartsAgainOnTheNextCall)
{
    HTTPParser parser;
    Parse(parser, "GET /one HTTP/1.1\r\nX-A: 1\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    Parse(parser, "GET /two HTTP/1.1\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_STREQ("/two", parser.GetTarget());
    EXPECT_EQ(nullptr, parser.GetFieldValue("x-a"));

    // Takes the log line that the rejected head writes.
    CaptureDebug log;
    Parse(parser, "BREW /pot HTTP/1.1\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_BAD_MESSAGE, parser.GetError());
    Parse(parser, "GET /three HTTP/1.1\r\n\r\n");
    EXPECT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_EQ(&HTTPLib::HTTP_200, parser.GetResult());
}

TEST(HttpParser, DecodedFields)
{
    HTTPParser parser;
    Parse(parser,
          "GET /chat HTTP/1.1\r\n"
          "Host: pbx.example.com:8080\r\n"
          "Accept-Encoding: deflate, GZip\r\n"
          "Connection: Keep-Alive, Upgrade\r\n"
          "Content-Type: application/json; charset=utf-8\r\n"
          "Cookie: a=1; b=2\r\n"
          "If-None-Match: \"0123abcd\"\r\n"
          "Origin: https://example.com\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Protocol: chat\r\n"
          "Upgrade: WebSocket\r\n"
          "\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_STREQ("pbx.example.com:8080", parser.GetHost());
    // "GZip" is matched without regard to case, and so is "Keep-Alive"; the flags of one
    // Connection field are combined.
    EXPECT_TRUE(parser.AcceptsGzip());
    EXPECT_EQ(unsigned(HTTP_CONNECTION_KEEP_ALIVE | HTTP_CONNECTION_UPGRADE), parser.GetConnectionFlags());
    EXPECT_STREQ("application/json; charset=utf-8", parser.GetContentType());
    EXPECT_STREQ("a=1; b=2", parser.GetCookie());
    // The surrounding quotes of the entity tag are removed.
    EXPECT_STREQ("0123abcd", parser.GetIfNoneMatch());
    EXPECT_STREQ("https://example.com", parser.GetOrigin());
    EXPECT_STREQ("dGhlIHNhbXBsZSBub25jZQ==", parser.GetWebsocketKey());
    EXPECT_EQ(13u, parser.GetWebsocketVersion());
    EXPECT_STREQ("chat", parser.GetWebsocketProtocol());
    // "WebSocket" in Upgrade, together with the Upgrade flag in Connection, is enough here.
    EXPECT_TRUE(parser.IsUpgradeToWebsocket());
    EXPECT_FALSE(parser.HasContentLength());
    EXPECT_FALSE(parser.IsChunkedTransfer());
    EXPECT_FALSE(parser.IsTransferGzip());
}

TEST(HttpParser, AbsentFieldsDecodeToNothing)
{
    HTTPParser parser;
    Parse(parser, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_EQ(nullptr, parser.GetHost());
    EXPECT_EQ(nullptr, parser.GetIfNoneMatch());
    EXPECT_EQ(0u, parser.GetRangeCount());
    // Asking for a range that does not exist gives null and not an out-of-bounds read.
    EXPECT_EQ(nullptr, parser.GetRange(0));
    EXPECT_EQ(0u, parser.GetConnectionFlags());
    EXPECT_EQ("", FieldList(parser));
}

// Exactly one pair is removed, and only when the value starts and ends with a quote and is longer
// than one byte. "\"\"x\"\"" becomes "\"x\"", a lone "\"" stays, and a weak tag "W/\"abc\"" is
// kept whole because it does not start with a quote.
TEST(HttpParser, IfNoneMatchLosesOnlyOnePairOfQuotes)
{
    struct {
        char const* value;
        char const* tag;
    } const cases[] = {
        {"\"abc\"", "abc"}, {"abc", "abc"}, {"\"\"", ""}, {"W/\"abc\"", "W/\"abc\""}, {"\"\"x\"\"", "\"x\""}, {"\"", "\""},
    };
    for (auto const& c : cases) {
        HTTPParser parser;
        Parse(parser, std::string("GET / HTTP/1.1\r\nIf-None-Match: ") + c.value + "\r\n\r\n");
        ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError()) << c.value;
        EXPECT_STREQ(c.tag, parser.GetIfNoneMatch()) << c.value;
    }
}

TEST(HttpParser, RangesOfAllThreeForms)
{
    HTTPParser parser;
    // Blanks after a comma are allowed and not required. In the suffix form "-100", the length
    // goes into second, and in "200-" only first is set.
    Parse(parser, "GET /f HTTP/1.1\r\nRange: bytes=0-99, -100,200-\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    ASSERT_EQ(3u, parser.GetRangeCount());
    EXPECT_EQ(WS_RANGE_FIRST_LAST, parser.GetRange(0)->type);
    EXPECT_EQ(0, parser.GetRange(0)->first);
    EXPECT_EQ(99, parser.GetRange(0)->second);
    EXPECT_EQ(WS_RANGE_SUFFIX, parser.GetRange(1)->type);
    EXPECT_EQ(100, parser.GetRange(1)->second);
    EXPECT_EQ(WS_RANGE_FROM, parser.GetRange(2)->type);
    EXPECT_EQ(200, parser.GetRange(2)->first);
}

// A Range field that is not understood is ignored as a whole; the head stays good.
TEST(HttpParser, UnusableRangeFieldsAreDropped)
{
    // Any number above 2147483647 drops the whole field, as does any range that fails to parse;
    // the head itself still ends as done.
    char const* const values[] = {
        "bytes=0-2147483648",   // beyond 2^31-1
        "bytes=-99999999999",   // far beyond
        "bytes=2147483648-",
        "bytes=0-1,x-2",        // one bad range spoils the set
        "bytes=-",
        "bytes=1-2-3",
        "items=0-1",
        "0-1",
        "bytes=+1-2",
    };
    for (char const* value : values) {
        // Created per value, so that the log line of each dropped field is caught.
        CaptureDebug log;
        HTTPParser parser;
        Parse(parser, std::string("GET /f HTTP/1.1\r\nRange: ") + value + "\r\n\r\n");
        ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError()) << value;
        EXPECT_EQ(0u, parser.GetRangeCount()) << value;
    }
}

TEST(HttpParser, LargestRangeNumberIsKept)
{
    HTTPParser parser;
    // 2147483647 is the largest number a range keeps.
    Parse(parser, "GET /f HTTP/1.1\r\nRange: bytes=2147483647-\r\n\r\n");
    ASSERT_EQ(1u, parser.GetRangeCount());
    EXPECT_EQ(2147483647, parser.GetRange(0)->first);
}

TEST(HttpParser, ChunkedDetection)
{
    struct {
        char const* fields;
        bool chunked;
        bool gzip;
    } const cases[] = {
        {"Transfer-Encoding: chunked\r\n", true, false},
        {"Transfer-Encoding: CHUNKED\r\n", true, false},
        {"Transfer-Encoding: gzip, chunked\r\n", true, true},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true, true},
        {"", false, false},
    };
    for (auto const& c : cases) {
        HTTPParser parser;
        Parse(parser, std::string("POST /up HTTP/1.1\r\n") + c.fields + "\r\n");
        ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError()) << c.fields;
        EXPECT_EQ(c.chunked, parser.IsChunkedTransfer()) << c.fields;
        EXPECT_EQ(c.gzip, parser.IsTransferGzip()) << c.fields;
    }
}

// A response whose last coding is not chunked ends with its connection.
TEST(HttpParser, ResponseMayCarryAnyTransferCoding)
{
    // In the last case, chunked comes first and gzip second, so the final coding is gzip and the
    // body is not chunked. A response is also accepted with Content-Length beside
    // Transfer-Encoding, which a request is not.
    char const* const codings[] = {"gzip", "chunked, gzip", "chunked\r\nTransfer-Encoding: gzip"};
    for (char const* coding : codings) {
        HTTPParser parser;
        Parse(parser, std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + coding + "\r\nContent-Length: 5\r\n\r\n");
        ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError()) << coding;
        EXPECT_FALSE(parser.IsChunkedTransfer()) << coding;
        EXPECT_TRUE(parser.IsTransferGzip()) << coding;
    }
}

TEST(HttpParser, RepeatedEqualContentLengthIsOneLength)
{
    HTTPParser parser;
    // Equal repeated values, with the name in a different case, still count as one length, and the
    // largest 64-bit value is accepted.
    Parse(parser, "PUT /f HTTP/1.1\r\nContent-Length: 18446744073709551615\r\ncontent-length: 18446744073709551615\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_EQ(UINT64_MAX, parser.GetContentLength());
}

TEST(HttpParser, FieldsKeepTheirValuesByNameWithoutRegardToCase)
{
    HTTPParser parser;
    Parse(parser,
          "GET / HTTP/1.1\r\n"
          "Accept: text/html\r\n"
          "X-Tab:\tvalue\twith tabs \t \r\n"
          "accept: */*\r\n"
          "Empty:\r\n"
          "ACCEPT: image/png\r\n"
          "\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    // The three Accept lines count as one name with three values, and index 3 is past the last of
    // them.
    EXPECT_EQ(3u, parser.GetFieldValueCount("Accept"));
    EXPECT_STREQ("*/*", parser.GetFieldValue("aCCept", 1));
    EXPECT_EQ(nullptr, parser.GetFieldValue("accept", 3));
    // Blanks and tabs at both ends of a value are removed; tabs inside it stay.
    EXPECT_STREQ("value\twith tabs", parser.GetFieldValue("x-tab"));
    EXPECT_STREQ("", parser.GetFieldValue("empty"));
    EXPECT_EQ(0u, parser.GetFieldValueCount("missing"));
    // The list holds the name, a NUL, then the value and a NUL for each name, in order of first
    // appearance, with repeated values joined by ", ". sizeof counts the literal's own final NUL,
    // which is the NUL after "Empty"'s empty value.
    char const expected[] = "Accept\0text/html, */*, image/png\0X-Tab\0value\twith tabs\0Empty\0";
    EXPECT_EQ(std::string(expected, sizeof(expected)), FieldList(parser));
}

TEST(HttpParser, FieldListGrowsInStepsOf128)
{
    HTTPParser parser;
    std::string value(300, 'v');
    Parse(parser, "GET / HTTP/1.1\r\nLong: " + value + "\r\n\r\n");
    char* buffer = static_cast<char*>(malloc(16));
    unsigned size = 16;
    // The list needs 306 bytes: "Long" and its NUL make 5, and the 300-byte value and its NUL make
    // 301. The 16-byte buffer therefore grows to 384, the next multiple of 128.
    unsigned length = parser.GetFieldListCopy(buffer, size);
    EXPECT_EQ(5u + 301u, length);
    EXPECT_EQ(384u, size);
    EXPECT_EQ("Long", std::string(buffer));
    EXPECT_EQ(value, std::string(buffer + 5));
    // A buffer that is large enough is used as it is.
    EXPECT_EQ(length, parser.GetFieldListCopy(buffer, size));
    EXPECT_EQ(384u, size);
    free(buffer);
}

TEST(HttpParser, ValueBytesAboveAsciiAreKept)
{
    HTTPParser parser;
    Parse(parser, "GET / HTTP/1.1\r\nTest: D\xc3\xbcsseldorf \xff\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    // Bytes above ASCII are kept in values, unlike in names and targets, where they are rejected.
    EXPECT_STREQ("D\xc3\xbcsseldorf \xff", parser.GetFieldValue("test"));
}

// The limits accept what reaches them exactly.
TEST(HttpParser, LongestLineAndTargetAreAccepted)
{
    HTTPParser parser;
    // The path is HTTP_MAX_TARGET - 1 bytes, and the 7000-byte query does not count toward the
    // path limit.
    std::string path = "/" + std::string(HTTP_MAX_TARGET - 2, 'p');
    Parse(parser, "GET " + path + "?" + std::string(7000, 'q') + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(HTTP_PARSE_DONE, parser.GetError());
    EXPECT_EQ(path, parser.GetTarget());

    std::string name = "X-Long: ";
    // The field line is exactly HTTP_MAX_LINE bytes without its line end; the parser is reused
    // from the first head.
    Parse(parser, "GET / HTTP/1.1\r\n" + name + std::string(HTTP_MAX_LINE - name.size(), 'v') + "\r\n\r\n");
    EXPECT_EQ(HTTP_PARSE_DONE, parser.GetError());
}

TEST(HttpParser, HeadOfExactlyTheLimitIsAccepted)
{
    HTTPParser parser;
    std::string head = "GET / HTTP/1.1\r\n";
    std::string line = "X-Fill: " + std::string(990, 'f') + "\r\n";
    while (head.size() + line.size() + 2000 <= HTTP_MAX_HEAD) head += line;
    std::string last = "X-Last: ";
    // The same construction as the one-byte-over test, with 4 bytes left for "\r\n\r\n", so the
    // head ends at exactly HTTP_MAX_HEAD bytes, as the next line confirms.
    head += last + std::string(HTTP_MAX_HEAD - head.size() - last.size() - 4, 'g') + "\r\n\r\n";
    ASSERT_EQ(HTTP_MAX_HEAD, head.size());
    Parse(parser, head);
    EXPECT_EQ(HTTP_PARSE_DONE, parser.GetError());
}

}  // namespace

// HTTPHeader: every line it writes, the order of the calls, the head always
// ending with the empty line, and caller text that could break the head.

#include "webserver/http_header.h"

#include <gtest/gtest.h>

#include <string>

#include "webserver/http_parser.h"

namespace {

// Takes GetLength bytes from GetData, so the head needs no terminator.
std::string Head(HTTPHeader const& header) { return std::string(header.GetData(), header.GetLength()); }

TEST(HttpHeader, EmptyHeadIsTheEmptyLine)
{
    HTTPHeader header;
    // A new header already holds the final empty line, and every setter keeps it last, as the head
    // after each call shows.
    EXPECT_EQ("\r\n", Head(header));
}

TEST(HttpHeader, ResponseLinesInCallOrder)
{
    HTTPHeader header;
    EXPECT_TRUE(header.SetStatusLine(&HTTPLib::HTTP_206));
    // After the status line alone the head is already complete.
    EXPECT_EQ("HTTP/1.1 206 Partial Content\r\n\r\n", Head(header));
    EXPECT_TRUE(header.SetContentType("text/html; charset=utf-8"));
    // One call writes three lines: Accept-Ranges, Content-Range and a Content-Length of 199 - 100
    // + 1 = 100.
    EXPECT_TRUE(header.SetContentRange(100, 199, 2415));
    EXPECT_TRUE(header.SetContentEncodingGzip());
    // The tag is written in quotes under the name "Etag".
    EXPECT_TRUE(header.SetETag("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(header.SetConnection(HTTP_CONNECTION_KEEP_ALIVE));
    // The one-argument form takes the whole line as given; the two-argument form joins name and
    // value with ": ".
    EXPECT_TRUE(header.SetField("X-Custom: as it is"));
    EXPECT_TRUE(header.SetField("X-Pair", "value\twith tab"));
    // The argument is a Unix time; 784111777 is written as the Date line shown below.
    EXPECT_TRUE(header.SetDate(784111777));
    EXPECT_EQ("HTTP/1.1 206 Partial Content\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Accept-Ranges: bytes\r\n"
              "Content-Range: bytes 100-199/2415\r\n"
              "Content-Length: 100\r\n"
              "Content-Encoding: gzip\r\n"
              "Etag: \"0123456789abcdef0123456789abcdef\"\r\n"
              "Connection: keep-alive\r\n"
              "X-Custom: as it is\r\n"
              "X-Pair: value\twith tab\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "\r\n",
              Head(header));
}

TEST(HttpHeader, OpenRangeAndLargeLengths)
{
    HTTPHeader header;
    // HTTP_RANGE_TOTAL_OPEN writes "*" as the total, and lengths pass 32 bits: 4999999999 - 0 + 1
    // = 5000000000.
    EXPECT_TRUE(header.SetContentRange(0, 4999999999ull, HTTP_RANGE_TOTAL_OPEN));
    EXPECT_EQ("Accept-Ranges: bytes\r\nContent-Range: bytes 0-4999999999/*\r\nContent-Length: 5000000000\r\n\r\n",
              Head(header));
    // A range whose last byte comes before its first is refused.
    EXPECT_FALSE(header.SetContentRange(2, 1, 10));
}

TEST(HttpHeader, WebsocketAnswer)
{
    HTTPHeader header;
    header.SetStatusLine(&HTTPLib::HTTP_101);
    header.SetUpgradeWebsocket();
    header.SetConnection(HTTP_CONNECTION_UPGRADE);
    // The accept value is written exactly as given.
    header.SetWebsocketAccept("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
              Head(header));
}

TEST(HttpHeader, ConnectionTokens)
{
    // Tokens are joined with ", " in the order keep-alive, close, Upgrade.
    struct {
        unsigned flags;
        char const* line;
    } const cases[] = {
        {HTTP_CONNECTION_CLOSE, "Connection: close\r\n\r\n"},
        {HTTP_CONNECTION_KEEP_ALIVE | HTTP_CONNECTION_UPGRADE, "Connection: keep-alive, Upgrade\r\n\r\n"},
        {HTTP_CONNECTION_KEEP_ALIVE | HTTP_CONNECTION_CLOSE | HTTP_CONNECTION_UPGRADE,
         "Connection: keep-alive, close, Upgrade\r\n\r\n"},
    };
    for (auto const& c : cases) {
        HTTPHeader header;
        EXPECT_TRUE(header.SetConnection(c.flags));
        EXPECT_EQ(c.line, Head(header));
    }
    HTTPHeader none;
    // With no flag set there is no token to write, so the call is refused.
    EXPECT_FALSE(none.SetConnection(0));
}

TEST(HttpHeader, RequestLine)
{
    HTTPHeader header;
    // 0x100 gives HTTP/1.0, as major times 256 plus minor; without the argument the line carries
    // HTTP/1.1.
    EXPECT_TRUE(header.SetRequestLine(HTTP_METHOD_PROPFIND, "/dav/a%20b?x=1", 0x100));
    EXPECT_TRUE(header.SetField("Host", "example.com"));
    EXPECT_EQ("PROPFIND /dav/a%20b?x=1 HTTP/1.0\r\nHost: example.com\r\n\r\n", Head(header));
    HTTPHeader none;
    // HTTP_METHOD_NONE is still written by its name.
    EXPECT_TRUE(none.SetRequestLine(HTTP_METHOD_NONE, "/"));
    EXPECT_EQ("NONE / HTTP/1.1\r\n\r\n", Head(none));
}

TEST(HttpHeader, StatusLineOfEveryKnownCodeParsesBack)
{
    // Each code from 100 to 599 that HTTPLib knows is written, parsed back, and must finish with
    // HTTP_PARSE_DONE and the same result pointer; Content-Length 0 gives the response an empty
    // body.
    for (unsigned code = 100; code < 600; code++) {
        http_result_t const* result = HTTPLib::Result(code);
        if (!result) continue;
        HTTPHeader header;
        header.SetStatusLine(result);
        header.SetContentLength(0);
        HTTPParser parser;
        parser.ParseData(header.GetData(), header.GetLength(), nullptr);
        EXPECT_EQ(HTTP_PARSE_DONE, parser.GetError()) << code;
        EXPECT_EQ(result, parser.GetResult());
    }
    // 308 is among the known codes and 103 is not, so the loop covers one and skips the other.
    EXPECT_NE(nullptr, HTTPLib::Result(308));
    EXPECT_EQ(nullptr, HTTPLib::Result(103));
}

// Nothing a caller passes can end a line early or add one.
TEST(HttpHeader, TextThatWouldBreakTheHeadIsRefused)
{
    HTTPHeader header;
    header.SetStatusLine(&HTTPLib::HTTP_200);
    // Every refused call below must leave the head as it was, compared at the end.
    std::string before = Head(header);
    EXPECT_FALSE(header.SetContentType("text/html\r\nSet-Cookie: a=b"));
    EXPECT_FALSE(header.SetETag("abc\rdef"));
    EXPECT_FALSE(header.SetETag("ab\"c"));
    EXPECT_FALSE(header.SetWebsocketAccept("x\ny"));
    EXPECT_FALSE(header.SetField("X-A: b\r\nX-B: c"));
    EXPECT_FALSE(header.SetField("no colon"));
    EXPECT_FALSE(header.SetField(": no name"));
    EXPECT_FALSE(header.SetField("Bad Name: v"));
    EXPECT_FALSE(header.SetField("X-A\r\nX-B", "v"));
    EXPECT_FALSE(header.SetField("", "v"));
    // DEL is refused, while the tab accepted earlier is allowed in a value.
    EXPECT_FALSE(header.SetField("X-A", "v\x7f"));
    EXPECT_FALSE(header.SetField(nullptr, "v"));
    EXPECT_FALSE(header.SetField("X-A", nullptr));
    EXPECT_FALSE(header.SetContentType(nullptr));
    EXPECT_FALSE(header.SetRequestLine(HTTP_METHOD_GET, "/a b"));
    EXPECT_FALSE(header.SetRequestLine(HTTP_METHOD_GET, "/a\r\n"));
    // An empty target is refused like one with a space or line break.
    EXPECT_FALSE(header.SetRequestLine(HTTP_METHOD_GET, ""));
    EXPECT_FALSE(header.SetStatusLine(nullptr));
    EXPECT_EQ(before, Head(header));
}

TEST(HttpHeader, GrowsForLongLines)
{
    HTTPHeader header;
    std::string value(5000, 'v');
    for (int i = 0; i < 20; i++) EXPECT_TRUE(header.SetField("X-Long", value.c_str()));
    std::string head = Head(header);
    // Each line is "X-Long: " (8 bytes) + 5000 + CRLF = 5010 bytes; 20 of them plus the empty line
    // make 100202 bytes.
    EXPECT_EQ(20 * (8 + 5000 + 2) + 2u, head.size());
    EXPECT_EQ("\r\n\r\n", head.substr(head.size() - 4));
}

}  // namespace

// HTTPParser on malformed heads: each is rejected with its result code and
// log line, whole or fed byte by byte, and nothing past the input is read.

#include "webserver/http_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/capture_debug.h"

namespace {

// A complete request line that the field-line cases put in front of their fields, so that a
// failure in those cases comes from the field lines and not from the first line.
std::string const request = "GET / HTTP/1.1\r\n";

// One rejected head: what is both the description and the source of the test name, head holds the
// raw bytes, result is the status code expected from GetResult(), and log only has to appear
// somewhere inside a captured line.
struct MalformedCase {
    char const* what;
    std::string head;
    unsigned result;
    char const* log;
};

// A string built from a literal with an explicit length, so that embedded NUL bytes stay in the
// head; without the length the string would end at the first NUL, for example after "GET /a"
// instead of running all 21 bytes of "GET /a\0b HTTP/1.1\r\n\r\n".
std::string S(char const* text, size_t length) { return std::string(text, length); }

// Log texts are matched with Contains, so some entries give only a prefix, and each text is copied
// exactly as the parser writes it. A '?' stands where the parser logged a control or NUL byte in
// place of the raw byte. Every what must map to a distinct name after CaseName, because gtest
// refuses duplicate parameter names.
MalformedCase const cases[] = {
    // line ends
    {"first line ends in a bare line feed", "GET / HTTP/1.1\n\r\n", 400, "Found \\n but missing \\r before that."},
    {"field line ends in a bare line feed", request + "Host: a\n\r\n", 400, "HTTPParser missing \\r at end of a line"},
    {"head ends in a bare line feed", request + "Host: a\r\n\n", 400, "HTTPParser found \\n at the begin of a line"},
    {"empty first line", "\r\n", 400, "unknown HTTP method "},
    {"bare line feed as first line", "\nGET / HTTP/1.1\r\n\r\n", 400, "Found \\n but missing \\r before that."},
    // methods
    {"method outside the table", "BREW /pot HTTP/1.1\r\n\r\n", 400, "unknown HTTP method BREW"},
    {"method in lower case", "get / HTTP/1.1\r\n\r\n", 400, "unknown HTTP method get"},
    {"method with a prefix of a known one", "MKCOLA / HTTP/1.1\r\n\r\n", 400, "unknown HTTP method MKCOLA"},
    {"control bytes in the method are not logged", "G\x1b[2J / HTTP/1.1\r\n\r\n", 400, "unknown HTTP method G?[2J"},
    // request targets
    {"method alone", "GET\r\n\r\n", 400, "invalid request target in \"\""},
    {"two blanks after the method", "GET  / HTTP/1.1\r\n\r\n", 400, "invalid request target in \"\""},
    {"target of another form", "GET example.com/ HTTP/1.1\r\n\r\n", 400, "invalid request target in \"example.com/\""},
    {"authority target", "CONNECT example.com:443 HTTP/1.1\r\n\r\n", 400, "invalid request target in"},
    {"control byte in the target", "GET /a\x01z HTTP/1.1\r\n\r\n", 400, "invalid request target in \"/a?z\""},
    {"bare carriage return in the target", "GET /a\rb HTTP/1.1\r\n\r\n", 400, "invalid request target in"},
    {"NUL in the target", S("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400, "invalid request target in \"/a?b\""},
    {"tab in the target", "GET /a\tb HTTP/1.1\r\n\r\n", 400, "invalid request target in"},
    {"delete byte in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", 400, "invalid request target in"},
    {"byte above ASCII in the target", "GET /\xc3\xa4 HTTP/1.1\r\n\r\n", 400, "invalid request target in"},
    {"target path of 8000 characters", "GET /" + std::string(7999, 'a') + " HTTP/1.1\r\n\r\n", 414,
     "request target too long (max 8000)"},
    {"target path of 8000 characters and a query", "GET /" + std::string(7999, 'a') + "?q HTTP/1.1\r\n\r\n", 414,
     "request target too long (max 8000)"},
    // versions
    {"no version", "GET /\r\n\r\n", 400, "expected \"HTTP/<major>.<minor>\", found \"\""},
    {"blank after the version", "GET / HTTP/1.1 \r\n\r\n", 400, "unexpected data at end of line ( )"},
    {"text after the version", "GET / HTTP/1.10\r\n\r\n", 400, "unexpected data at end of line (0)"},
    {"NUL after the version", S("GET / HTTP/1.1\0\r\n\r\n", 19), 400, "unexpected data at end of line (?)"},
    {"version 2", "GET / HTTP/2.0\r\n\r\n", 400, "HTTP version number missmatch (2.0)"},
    {"major version 0", "GET / HTTP/0.9\r\n\r\n", 400, "found \"HTTP/0.9\""},
    {"version in lower case", "GET / http/1.1\r\n\r\n", 400, "found \"http/1.1\""},
    {"version without minor", "GET / HTTP/1.\r\n\r\n", 400, "found \"HTTP/1.\""},
    {"other protocol", "GET / RTSP/1.0\r\n\r\n", 400, "found \"RTSP/1.0\""},
    {"blank inside the target", "GET /a b HTTP/1.1\r\n\r\n", 400, "found \"b HTTP/1.1\""},
    // field lines
    {"blank before the colon", request + "Host : a\r\n\r\n", 400, "illegal whitespace befor colon"},
    {"tab before the colon", request + "Host\t: a\r\n\r\n", 400, "illegal whitespace befor colon"},
    {"folded line", request + "X-A: 1\r\n 2\r\n\r\n", 400, "line folding is not supported"},
    {"line starting with a blank", request + " Host: a\r\n\r\n", 400, "line folding is not supported"},
    {"no colon", request + "Host a\r\n\r\n", 400, "missing colon"},
    {"no name", request + ": a\r\n\r\n", 400, "missing field name"},
    {"name that is no token", request + "Ho@st: a\r\n\r\n", 400, "invalid character in field name"},
    {"NUL in the name", request + S("Ho\0st: a\r\n\r\n", 12), 400, "invalid character in field name"},
    {"bare carriage return in the name", request + "Connection\r\x1b: a\r\n\r\n", 400,
     "invalid character in field name"},
    {"byte above ASCII in the name", request + "X-\xc3\xa4: a\r\n\r\n", 400, "invalid character in field name"},
    {"NUL in a value", request + S("X-User: a\0Admin: yes\r\n\r\n", 24), 400, "control character in the value of X-User"},
    {"bare carriage return in a value", request + "Location: /a\rSet-Cookie: x\r\n\r\n", 400,
     "control character in the value of Location"},
    {"escape in a value", request + "X-A: \x1b[31m\r\n\r\n", 400, "control character in the value of X-A"},
    {"delete byte in a value", request + "X-A: a\x7f\r\n\r\n", 400, "control character in the value of X-A"},
    {"form feed in a value", request + "X-A: a\fb\r\n\r\n", 400, "control character in the value of X-A"},
    // message length
    {"letters in Content-Length", request + "Content-Length: 12a\r\n\r\n", 400, "invalid Content-Length (12a)"},
    {"negative Content-Length", request + "Content-Length: -1\r\n\r\n", 400, "invalid Content-Length (-1)"},
    {"empty Content-Length", request + "Content-Length:\r\n\r\n", 400, "invalid Content-Length ()"},
    {"Content-Length as a list", request + "Content-Length: 1, 1\r\n\r\n", 400, "invalid Content-Length (1, 1)"},
    {"Content-Length beyond 64 bits", request + "Content-Length: 18446744073709551616\r\n\r\n", 400,
     "invalid Content-Length (18446744073709551616)"},
    {"Content-Length twice, different", request + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400,
     "conflicting Content-Length (2)"},
    {"Content-Length then Transfer-Encoding", request + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
     400, "Transfer-Encoding together with Content-Length"},
    {"Transfer-Encoding then Content-Length", request + "Transfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n",
     400, "Content-Length together with Transfer-Encoding"},
    {"coding after chunked", request + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400,
     "transfer coding after chunked (chunked, gzip)"},
    {"chunked twice", request + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
     "transfer coding after chunked (chunked)"},
    {"request body of open length", request + "Transfer-Encoding: gzip\r\n\r\n", 400,
     "Transfer-Encoding of a request does not end with chunked"},
    {"request with an unknown coding", request + "Transfer-Encoding: chunkedchunked\r\n\r\n", 400,
     "Transfer-Encoding of a request does not end with chunked"},
    // status lines
    {"status 103", "HTTP/1.1 103 Early Hints\r\n\r\n", 400, "Unknown HTTP result code 103\n"},
    {"status 299", "HTTP/1.1 299 Whatever\r\n\r\n", 400, "Unknown HTTP result code 299\n"},
    {"status of two digits", "HTTP/1.1 99 OK\r\n\r\n", 400, "malformed status line \"HTTP/1.1 99 OK\""},
    {"status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", 400, "malformed status line"},
    {"two blanks before the status", "HTTP/1.1  200 OK\r\n\r\n", 400, "malformed status line"},
    {"two-digit major version", "HTTP/11.1 200 OK\r\n\r\n", 400, "malformed status line"},
    {"tab after the version", "HTTP/1.1\t200 OK\r\n\r\n", 400, "malformed status line"},
    {"no blank after the status", "HTTP/1.1 200OK\r\n\r\n", 400, "malformed status line"},
    {"control byte in the reason", "HTTP/1.1 200 O\x01K\r\n\r\n", 400, "malformed status line \"HTTP/1.1 200 O?K\""},
    {"version alone", "HTTP/1.1\r\n\r\n", 400, "malformed status line"},
    {"response of version 2", "HTTP/2.0 200 OK\r\n\r\n", 400, "ReadResponseLine(): HTTP version number missmatch (2.0)"},
    {"response of version 0.9", "HTTP/0.9 200 OK\r\n\r\n", 400, "ReadResponseLine(): HTTP version number missmatch (0.9)"},
    {"bad field in a response", "HTTP/1.1 200 OK\r\nX : 1\r\n\r\n", 400, "illegal whitespace befor colon"},
    // sizes
    {"first line above the line limit", "GET /" + std::string(HTTP_MAX_LINE, 'a') + " HTTP/1.1\r\n\r\n", 400,
     "ERROR: HTTPParser::ReadRequestLine(): line to long ("},
    {"field line above the line limit", request + "X: " + std::string(HTTP_MAX_LINE, 'v') + "\r\n\r\n", 400,
     "ERROR: HTTPParser::ReadFieldLine(): line too long ("},
};

// Fixture without state; each TEST_P below runs once for every entry of cases.
class HttpParserMalformed : public ::testing::TestWithParam<MalformedCase> {};

// The head in an allocation of exactly its size, so that AddressSanitizer
// catches a read beyond it.
void ParseExact(HTTPParser& parser, std::string const& head, unsigned& used)
{
    // A std::string keeps a terminating NUL and often spare capacity after its data, so a read
    // past the end would go unnoticed; new char[size] gives a block with nothing after it.
    std::unique_ptr<char[]> copy(new char[head.size()]);
    memcpy(copy.get(), head.data(), head.size());
    // A null user means no callbacks run; used receives the count of bytes the parser consumed.
    used = parser.ParseData(copy.get(), unsigned(head.size()), nullptr);
}

TEST_P(HttpParserMalformed, IsRejectedWithItsResultAndLogLine)
{
    MalformedCase const& c = GetParam();
    CaptureDebug log;
    HTTPParser parser;
    unsigned used;
    ParseExact(parser, c.head, used);
    // The whole head arrives in one call, so the parser must fail on it and not wait for more
    // data.
    EXPECT_EQ(HTTP_PARSE_BAD_MESSAGE, parser.GetError());
    // ASSERT and not EXPECT, because the next line dereferences the result.
    ASSERT_NE(nullptr, parser.GetResult());
    EXPECT_EQ(c.result, parser.GetResult()->code);
    // On failure, the last captured line is printed so that the actual message can be seen next to
    // the expected one.
    EXPECT_TRUE(log.Contains(c.log)) << (log.lines.empty() ? "no log" : log.lines.back());
    // The parser may stop at the faulty byte, before the end of the head, but it must never report
    // more bytes than it was given.
    EXPECT_LE(used, c.head.size());
}

// Feeding continues only while the parser still wants data. It stops at the first byte that makes
// the parser fail, so bytes after that point are never fed, and every byte until then must be
// taken whole.
TEST_P(HttpParserMalformed, IsRejectedTheSameWayInSingleBytes)
{
    MalformedCase const& c = GetParam();
    CaptureDebug log;
    HTTPParser parser;
    unsigned at = 0;
    while (at < c.head.size() && parser.GetError() == HTTP_PARSE_MORE_DATA) {
        unsigned used;
        // Each one-byte piece gets its own one-byte allocation, so a look past the current byte is
        // caught here as well.
        ParseExact(parser, c.head.substr(at, 1), used);
        EXPECT_EQ(1u, used);
        at++;
    }
    EXPECT_EQ(HTTP_PARSE_BAD_MESSAGE, parser.GetError());
    // The log is not checked in this mode; the result code must still match the whole-head run.
    EXPECT_EQ(c.result, parser.GetResult()->code);
}

std::string CaseName(::testing::TestParamInfo<MalformedCase> const& info)
{
    std::string name;
    // gtest accepts only letters, digits and underscores in parameter names, so every other byte
    // becomes '_', as in "status 103" giving "status_103". The cast keeps isalnum away from
    // negative char values, which it does not accept.
    for (char const* c = info.param.what; *c; c++) name += isalnum((unsigned char)*c) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Heads, HttpParserMalformed, ::testing::ValuesIn(cases), CaseName);

// An endless line is refused as soon as it passes the limit, before any line
// feed arrives, so a peer cannot make the parser hold more.
TEST(HttpParserLimits, EndlessLineFailsAtTheLimit)
{
    CaptureDebug log;
    // Enough pieces of 1000 bytes to push the request target past the line limit without ever
    // sending a line end.
    std::string piece(1000, 'a');
    HTTPParser parser;
    // "GET /" opens a request target, so all later bytes extend that one line.
    parser.ParseData("GET /", 5, nullptr);
    unsigned calls = 0;
    // The cap of 100 calls ends the loop even if the parser never fails.
    while (parser.GetError() == HTTP_PARSE_MORE_DATA && calls < 100) {
        parser.ParseData(piece.data(), unsigned(piece.size()), nullptr);
        calls++;
    }
    EXPECT_EQ(HTTP_PARSE_BAD_MESSAGE, parser.GetError());
    EXPECT_EQ(16u, calls);  // 5 + 16 * 1000 bytes pass 16000 and the carriage return
}

TEST(HttpParserLimits, HeadAboveTheLimitFails)
{
    CaptureDebug log;
    HTTPParser parser;
    // Each field line is 1010 bytes: 8 for "X-Fill: ", 1000 for the value and 2 for the line end.
    std::string line = "X-Fill: " + std::string(1000, 'f') + "\r\n";
    parser.ParseData(request.data(), unsigned(request.size()), nullptr);
    unsigned total = unsigned(request.size());
    // total counts every byte sent; the bound of twice the limit stops a parser that never fails.
    while (parser.GetError() == HTTP_PARSE_MORE_DATA && total < 2 * HTTP_MAX_HEAD) {
        total += unsigned(line.size());
        parser.ParseData(line.data(), unsigned(line.size()), nullptr);
    }
    EXPECT_EQ(HTTP_PARSE_BAD_MESSAGE, parser.GetError());
    EXPECT_EQ(400u, parser.GetResult()->code);
    // The failure must come only after the limit is passed, and no later than the line that
    // crosses it.
    EXPECT_GT(total, HTTP_MAX_HEAD);
    EXPECT_LE(total, HTTP_MAX_HEAD + line.size());
    EXPECT_TRUE(log.Contains("ERROR: HTTPParser::ParseData(): head too long (more than 65536 bytes)"));
}

TEST(HttpParserLimits, HeadOfOneByteMoreThanTheLimitFails)
{
    CaptureDebug log;
    HTTPParser parser;
    std::string head = request;
    // 8 + 990 + 2 gives field lines of exactly 1000 bytes.
    std::string line = "X-Fill: " + std::string(990, 'f') + "\r\n";
    while (head.size() + line.size() + 2000 <= HTTP_MAX_HEAD) head += line;
    std::string last = "X-Last: ";
    // The value length is the limit plus one, minus the head so far, the 8 bytes of "X-Last: " and
    // the 4 bytes of "\r\n\r\n", so the finished head is exactly one byte longer than
    // HTTP_MAX_HEAD.
    head += last + std::string(HTTP_MAX_HEAD + 1 - head.size() - last.size() - 4, 'g') + "\r\n\r\n";
    unsigned used;
    ParseExact(parser, head, used);
    EXPECT_EQ(HTTP_PARSE_BAD_MESSAGE, parser.GetError());
}

}  // namespace

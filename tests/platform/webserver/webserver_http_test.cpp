// HTTP through platform-webserver to the test app, with curl and raw sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/webserver/websocket_frame.h"
#include "test_app.h"
#include "webserver_fixture.h"

namespace {

class WebserverHttp : public WebserverFixture {
protected:
    // Every test of this fixture starts the server with the default config, while WebserverLimits
    // tests call Start with their own.
    void SetUp() override
    {
        WebserverFixture::SetUp();
        Start();
    }
    // curl, silent, with `options`; prints the body and then "|code|size".
    std::string Curl(std::string const& options, std::string const& path)
    {
        // -w appends |code|size after the body; a 10-byte range, for example, gives the ten bytes
        // followed by |206|10. The URL is single-quoted for the shell.
        return Shell("curl -s --max-time 10 " + options + " -w '|%{http_code}|%{size_download}' '" + Url(path) + "'");
    }
};

// `count` fields of 1000 bytes each.
std::string ManyFields(unsigned count)
{
    std::string fields;
    // With a one-digit index a field takes 8 + 1 + 2 + 988 + 2 = 1001 bytes, and 1002 with two
    // digits, so ManyFields(20) gives about 20 KB of head.
    for (unsigned i = 0; i < count; i++) fields += "X-Field-" + std::to_string(i) + ": " + std::string(988, 'v') + "\r\n";
    return fields;
}

std::string Upgrade(std::string const& path, char const* version = "13", char const* key = "dGhlIHNhbXBsZSBub25jZQ==")
{
    // Version and key default to what a valid handshake needs; tests pass other values to get
    // refusals.
    return "GET " + path + " HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
           key + "\r\nSec-WebSocket-Version: " + version + "\r\n\r\n";
}

std::string FileBytes(size_t first, size_t last)
{
    std::string out;
    // Expected bodies come from TestApp::FileByte, the same byte function the app serves, so any
    // position can be checked.
    for (size_t i = first; i <= last; i++) out += char(TestApp::FileByte(i));
    return out;
}

TEST_F(WebserverHttp, GetHeadRangeAndEntityTag)
{
    // The whole file, fileSize bytes, which the Content-Length check below shows to be 2400.
    EXPECT_EQ(FileBytes(0, TestApp::fileSize - 1) + "|200|2400", Curl("", "/test/file"));
    std::string head = Shell("curl -s -I --max-time 10 '" + Url("/test/file") + "'");
    EXPECT_NE(std::string::npos, head.find("Content-Length: 2400\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("Content-Type: text/plain; charset=utf-8\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("ETag: \"test-file-1\"\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("Date: ")) << head;
    EXPECT_EQ(FileBytes(100, 199) + "|206|100", Curl("-r 100-199", "/test/file"));
    // A suffix range of -100 takes the last 100 bytes, positions 2300 to 2399.
    EXPECT_EQ(FileBytes(2300, 2399) + "|206|100", Curl("-r -100", "/test/file"));
    // An open range from 2390 ends at the last byte, so Content-Range reads 2390-2399 of 2400.
    std::string range = Shell("curl -s -i -r 2390- --max-time 10 '" + Url("/test/file") + "'");
    EXPECT_NE(std::string::npos, range.find("Content-Range: bytes 2390-2399/2400\r\n")) << range;
    // A matching entity tag gives 304 with no body, while another tag gets the full file.
    EXPECT_EQ("|304|0", Curl("-H 'If-None-Match: \"test-file-1\"'", "/test/file"));
    EXPECT_EQ(FileBytes(0, TestApp::fileSize - 1) + "|200|2400", Curl("-H 'If-None-Match: \"other\"'", "/test/file"));
}

TEST_F(WebserverHttp, GzipStoredContent)
{
    std::string file = FileBytes(0, TestApp::fileSize - 1);
    // curl --compressed asks for gzip and decompresses what it gets.
    std::string gzip = Shell("curl -s -i --compressed --max-time 10 '" + Url("/test/gz") + "'");
    EXPECT_NE(std::string::npos, gzip.find("Content-Encoding: gzip\r\n")) << gzip.substr(0, 300);
    // Only the body and the status are compared. The size curl reports is of the compressed
    // download, and keeping file.size() + 5 characters cuts it off.
    EXPECT_EQ(file + "|200|", Curl("--compressed", "/test/gz").substr(0, file.size() + 5));
    // Without Accept-Encoding the body is decompressed here and sent chunked; a range is dropped.
    std::string plain = Shell("curl -s -i --max-time 10 '" + Url("/test/gz") + "'");
    EXPECT_EQ(std::string::npos, plain.find("Content-Encoding")) << plain.substr(0, 300);
    EXPECT_NE(std::string::npos, plain.find("Transfer-Encoding: chunked\r\n")) << plain.substr(0, 300);
    EXPECT_EQ(file + "|200|2400", Curl("", "/test/gz"));
    // The range is ignored for content decompressed here, so all 2400 bytes come back with 200.
    EXPECT_EQ(file + "|200|2400", Curl("-r 0-9", "/test/gz"));
    // Ranges of plain content for such a client are cut out here.
    EXPECT_EQ(FileBytes(5, 9) + "|206|5", Curl("-r 5-9", "/test/file"));
    // A range lying wholly beyond the 2400-byte file cannot be satisfied.
    EXPECT_EQ("|416|0", Curl("-r 5000-6000", "/test/file"));
}

TEST_F(WebserverHttp, Bodies)
{
    // The 200000 bytes are written to a file so that curl can send them as a body, once with a
    // length and once chunked.
    std::string body(200000, 'b');
    std::string file = folder + "/body";
    FILE* f = fopen(file.c_str(), "w");
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    // The app answers with the count it received, and the last value is that text's length: 15 for
    // "received 200000", 23 with " chunked" added.
    EXPECT_EQ("received 200000|200|15", Curl("--data-binary @" + file, "/test/upload"));
    EXPECT_EQ("received 200000 chunked|200|23", Curl("-H 'Transfer-Encoding: chunked' --data-binary @" + file, "/test/upload"));
    // -T sends the file with PUT.
    EXPECT_EQ("received 200000|200|15", Curl("-T " + file, "/test/upload"));
    EXPECT_EQ(body + "|200|200000", Curl("--data-binary @" + file, "/test/echo"));
    // A POST without data arrives as a body of 0 bytes.
    EXPECT_EQ("received 0|200|10", Curl("-X POST", "/test/upload"));
    unlink(file.c_str());
    // The 3000000 bytes are compared by MD5 digest against a file of the expected bytes instead of
    // byte by byte.
    std::string big = Shell("curl -s --max-time 20 '" + Url("/test/big?3000000") + "' | md5sum");
    std::string expected;
    for (size_t i = 0; i < 3000000; i++) expected += char(TestApp::FileByte(i));
    FILE* e = fopen(file.c_str(), "w");
    fwrite(expected.data(), 1, expected.size(), e);
    fclose(e);
    EXPECT_EQ(Shell("md5sum < " + file), big);
    unlink(file.c_str());
    // An open-length response to an HTTP/1.1 client is sent chunked.
    std::string open = Shell("curl -s -i --max-time 10 '" + Url("/test/open") + "'");
    EXPECT_NE(std::string::npos, open.find("Transfer-Encoding: chunked\r\n")) << open;
}

TEST_F(WebserverHttp, AnswersWithoutBody)
{
    struct {
        char const* path;
        char const* expected;
    } const cases[] = {
        {"/test/cancel?16", "|404|0"}, {"/test/cancel?17", "|400|0"}, {"/test/cancel?18", "|503|0"},
        {"/test/cancel?19", "|411|0"}, {"/test/cancel?21", "|403|0"}, {"/test/cancel?22", "|500|0"},
        {"/test/nothing", "|404|0"},   {"/elsewhere", "|404|0"},      {"/tests", "|404|0"},
    };
    // Queries 16 to 22, 20 excepted, give the statuses listed. /tests only shares a prefix with
    // /test and is not the app's.
    for (auto const& c : cases) EXPECT_EQ(c.expected, Curl("", c.path)) << c.path;
    std::string redirect = Shell("curl -s -i --max-time 10 '" + Url("/test/redirect") + "'");
    EXPECT_EQ("HTTP/1.1 302 Found", StatusLine(redirect));
    EXPECT_NE(std::string::npos, redirect.find("Location: /test/file\r\n")) << redirect;
    // The bare app path redirects to its folder with the query kept: /test?a=b becomes /test/?a=b.
    std::string bare = Shell("curl -s -i --max-time 10 '" + Url("/test?a=b") + "'");
    EXPECT_EQ("HTTP/1.1 302 Found", StatusLine(bare));
    EXPECT_NE(std::string::npos, bare.find("Location: /test/?a=b\r\n")) << bare;
}

TEST_F(WebserverHttp, CutBodiesDropTheConnection)
{
    // curl reports a transfer that ended early (18) or a stream without its last chunk.
    EXPECT_EQ("18\n", Shell("curl -s -o /dev/null --max-time 10 '" + Url("/test/short") + "'; echo $?"));
    EXPECT_EQ("52\n", Shell("curl -s -o /dev/null --max-time 10 '" + Url("/test/cancel?20") + "'; echo $?"));
}

TEST_F(WebserverHttp, RequestPathAndKeepAlive)
{
    // The resource the app sees is relative to /test, and the query is not decoded (%41 stays as
    // it is). 25 is the length of that text with its newline.
    EXPECT_EQ("resource=/info?x=1&y=%41\n|200|25", Curl("", "/test/info?x=1&y=%41"));
    std::string two = Shell("curl -s --max-time 10 -o /dev/null -o /dev/null -w '%{num_connects}' '" +
                            Url("/test/file") + "' '" + Url("/test/file") + "'");
    // num_connects prints 1 for the first transfer and 0 for the second, which reused the
    // connection; together they read 10.
    EXPECT_EQ("10", two);
    // Both requests go in one send. The answers must come in request order, and the second
    // request's Connection: close ends the read.
    std::string pipelined = Raw("GET /test/info?1 HTTP/1.1\r\nHost: a\r\n\r\n"
                                "GET /test/info?2 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    size_t first = pipelined.find("resource=/info?1");
    size_t second = pipelined.find("resource=/info?2");
    EXPECT_NE(std::string::npos, first) << pipelined;
    EXPECT_NE(std::string::npos, second) << pipelined;
    EXPECT_LT(first, second);
    // HTTP/1.0: kept only when asked for, and then said so; an open length ends with the connection.
    std::string kept = Raw("GET /test/info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 500);
    EXPECT_NE(std::string::npos, kept.find("Connection: keep-alive\r\n")) << kept;
    std::string open = Raw("GET /test/open HTTP/1.0\r\n\r\n");
    EXPECT_EQ(std::string::npos, open.find("Transfer-Encoding")) << open;
    EXPECT_NE(std::string::npos, open.find("Connection: close\r\n")) << open;
    // Without chunking, the body ends when the connection closes, and the last 100 bytes of the
    // response are the open body.
    EXPECT_EQ(FileBytes(0, 99), open.substr(open.size() - 100));
}

// What a client may send wrong; each is refused and the connection closed.
TEST_F(WebserverHttp, MalformedRequestsTable)
{
    // The NUL case passes an explicit length so the bytes after the NUL are kept. The 4 GiB
    // length, 4294967296, is one more than the largest 32-bit unsigned value.
    struct {
        char const* name;
        std::string request;
        char const* status;
    } const cases[] = {
        {"two different lengths", "POST /test/upload HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "400"},
        {"length and chunked", "POST /test/upload HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"chunked and length", "POST /test/upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", "400"},
        {"unknown coding", "POST /test/upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", "400"},
        {"chunked twice", "POST /test/upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"blank before colon", "GET /test/file HTTP/1.1\r\nHost : a\r\n\r\n", "400"},
        {"bad chunk size", "POST /test/upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", "400"},
        {"bare LF in the head", "GET /test/file HTTP/1.1\nHost: a\r\n\r\n", "400"},
        {"NUL in a value", std::string("GET /test/file HTTP/1.1\r\nHost: a\0b\r\n\r\n", 39), "400"},
        {"no host", "GET /test/file HTTP/1.1\r\n\r\n", "400"},
        {"unknown method", "BREW /test/file HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"bad version", "GET /test/file HTTP/9\r\nHost: a\r\n\r\n", "400"},
        {"target too long", "GET /test/" + std::string(8000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", "414"},
        {"line too long", "GET /test/file HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(17000, 'a') + "\r\n\r\n", "431"},
        {"head too long", "GET /test/file HTTP/1.1\r\nHost: a\r\n" + ManyFields(20) + "\r\n", "431"},
        {"body of 4 GiB", "POST /test/upload HTTP/1.1\r\nHost: a\r\nContent-Length: 4294967296\r\n\r\n", "413"},
        {"negative length", "POST /test/upload HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", "400"},
    };
    // Each case opens its own connection. The first 12 characters of the status line, "HTTP/1.1 "
    // plus three digits, hold the code.
    for (auto const& c : cases) {
        std::string response = Raw(c.request);
        EXPECT_EQ(std::string("HTTP/1.1 ") + c.status, StatusLine(response).substr(0, 12)) << c.name << ": " << response;
        EXPECT_NE(std::string::npos, response.find("Connection: close\r\n")) << c.name;
    }
    // The server still serves after all of them.
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(Raw("GET /test/file HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")));
}

// A client that stops reading holds up the app, not the server's memory: the
// app gets its next send result only when the client took the last send.
TEST_F(WebserverHttp, ClientThatStopsReadingBoundsTheBuffers)
{
    // total is large enough that the app could not finish unread, which lets the 16 MiB bound
    // below tell whether sending was held back.
    size_t const total = 50 * 1000 * 1000;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 65536;
    // A small receive buffer, set before connect, keeps low the amount the kernel takes in for a
    // client that does not read.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, (sockaddr*)&address, sizeof(address)));
    // bigBytesSent counts across the whole test program, so only the growth from this point is
    // measured.
    size_t before = TestApp::bigBytesSent;
    std::string request = "GET /test/big?" + std::to_string(total) + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), 0);
    // The app sends until the server stops asking for more: wait until its count stands still.
    size_t held = 0;
    EXPECT_TRUE(Eventually(
        [&] {
            size_t now = TestApp::bigBytesSent - before;
            // Holds once two reads 250 ms apart show the same nonzero count, that is, once the app
            // has stopped sending.
            bool still = now && now == held;
            held = now;
            return still;
        },
        10000, 250));
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, size_t(16 * 1024 * 1024)) << "the app was let to send on while the client did not read";
    size_t received = 0;
    char buffer[65536];
    ssize_t n;
    // Each recv may wait up to 10 s, and the loop ends when the server closes after the whole
    // body.
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) received += size_t(n);
    close(fd);
    // The response is the 50000000 body bytes plus the head, which must be under 1000 bytes.
    EXPECT_GT(received, total);
    EXPECT_LT(received, total + 1000);
    // Reading resumed the flow, so in the end the app sent exactly total.
    EXPECT_EQ(total, TestApp::bigBytesSent - before);
}

TEST_F(WebserverHttp, AppLinkDropAndReturn)
{
    // While no app is linked the server answers 503; after ConnectApp, a range request works
    // again.
    DropApp();
    EXPECT_EQ("|503|0", Curl("", "/test/file"));
    ConnectApp();
    EXPECT_EQ(FileBytes(0, 9) + "|206|10", Curl("-r 0-9", "/test/file"));
}

TEST_F(WebserverHttp, Websockets)
{
    std::string node = NodeFolder();
    // timeout caps the Node.js client at 60 s, and 2>&1 folds its errors into the output checked
    // below.
    std::string out = Shell("timeout 60 node " + node + "/websocket_client.js ws://127.0.0.1:" + std::to_string(port) +
                            "/test/ws 2>&1");
    EXPECT_NE(std::string::npos, out.find(" passed, 0 failed")) << out;
}

}  // namespace

// Limit tests start the server themselves, each with its own config.
class WebserverLimits : public WebserverFixture {};

TEST_F(WebserverLimits, SlowHeadTimesOutAndTheServerIsFull)
{
    WebserverConfig config;
    config.headTimeoutMs = 300;
    config.maxConnections = 2;
    Start(config);
    // The head lacks its closing blank line, so the 300 ms head timeout answers 408 well within
    // the 5 s read.
    std::string slow = Raw("GET /test/file HTTP/1.1\r\nHost: a\r\n", 5000);
    EXPECT_EQ("HTTP/1.1 408 Request Timeout", StatusLine(slow));
    // Two idle connections fill the server; the third is answered 503.
    std::thread a([&] { Raw("", 1500); });
    std::thread b([&] { Raw("", 1500); });
    EXPECT_TRUE(Eventually([&] { return Connections() >= 2; }));
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", StatusLine(Raw("GET /test/file HTTP/1.1\r\nHost: a\r\n\r\n")));
    a.join();
    b.join();
}

TEST_F(WebserverHttp, WebsocketHandshakes)
{
    std::string accepted = Raw(Upgrade("/test/ws"), 500);
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols", StatusLine(accepted));
    // The expected accept value is derived from the fixed default key, so it never changes.
    EXPECT_NE(std::string::npos, accepted.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
    // The bare app path goes to the app's websocket path, not to the redirect.
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols", StatusLine(Raw(Upgrade("/test"), 500)));
    // /test/rejected and a path that no app serves both get 404.
    EXPECT_EQ("HTTP/1.1 404 Not Found", StatusLine(Raw(Upgrade("/test/rejected"))));
    EXPECT_EQ("HTTP/1.1 404 Not Found", StatusLine(Raw(Upgrade("/nowhere"))));
    // Version 8 is refused with 426, and the answer names version 13.
    std::string old = Raw(Upgrade("/test/ws", "8"));
    EXPECT_EQ("HTTP/1.1 426 Upgrade Required", StatusLine(old));
    EXPECT_NE(std::string::npos, old.find("Sec-WebSocket-Version: 13\r\n"));
    // A key of "short" is refused with 400.
    EXPECT_EQ("HTTP/1.1 400 Bad Request", StatusLine(Raw(Upgrade("/test/ws", "13", "short"))));
}

TEST_F(WebserverLimits, WebsocketCloseWithoutAnswerIsCut)
{
    WebserverConfig config;
    config.closeTimeoutMs = 300;
    Start(config);
    // A client frame with the text "close": the app closes, and this client never answers.
    uint8_t const mask[4] = {1, 2, 3, 4};
    uint8_t frame[WEBSOCKET_MAX_FRAME_HEAD + 5];
    // The frame head carries the mask, and the payload is masked in place, as frames from a client
    // must be.
    size_t n = WriteWebsocketFrameHead(frame, true, WEBSOCKET_TEXT, 5, mask);
    memcpy(frame + n, "close", 5);
    WebsocketMask(frame + n, 5, mask, 0);
    // The handshake and the frame go out in one send, one right after the other.
    std::string request = Upgrade("/test/ws") + std::string((char*)frame, n + 5);
    auto started = std::chrono::steady_clock::now();
    // Raw reads until the server closes. The 5 s read limit is far above the 300 ms close timeout,
    // so elapsed shows which one ended the read.
    std::string response = Raw(request, 5000);
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols", StatusLine(response));
    // 0x88 is a final close frame and 0x02 its payload length; 0x03 0xe8 is status 1000 in network
    // byte order.
    std::string close("\x88\x02\x03\xe8", 4);
    EXPECT_EQ(close, response.substr(response.size() - 4)) << "the server's close frame with 1000";
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000)) << "the connection was not cut after the close timeout";
}

TEST_F(WebserverLimits, SlowClientsDoNotStopTheServer)
{
    // The test is skipped when slowhttptest cannot be found on the PATH.
    if (system("command -v slowhttptest >/dev/null 2>&1") != 0) GTEST_SKIP() << "slowhttptest is not installed";
    WebserverConfig config;
    config.headTimeoutMs = 1000;
    config.idleTimeoutMs = 2000;
    Start(config);
    std::string url = Url("/test/upload");
    // Slow heads (slowloris) and slow bodies, 150 connections each, for a few seconds.
    std::thread heads([&] {
        // Reports go into the test folder and are removed at the end; timeout caps each run at 30
        // s.
        Shell("timeout 30 slowhttptest -H -c 150 -r 150 -i 1 -l 4 -p 2 -o " + folder + "/heads -u " + url + " >/dev/null 2>&1");
    });
    std::thread bodies([&] {
        Shell("timeout 30 slowhttptest -B -c 150 -r 150 -i 1 -l 4 -s 4096 -p 2 -o " + folder + "/bodies -u " + url +
              " >/dev/null 2>&1");
    });
    // At least 100 of the slow connections must be open at once before a normal request is tried
    // under that load.
    EXPECT_TRUE(Eventually([&] { return Connections() >= 100; }, 20000)) << "the slow clients never came";
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(Raw("GET /test/file HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")));
    heads.join();
    bodies.join();
    // A second request after both runs have ended shows the server still serves.
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(Raw("GET /test/file HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")));
    Shell("rm -f " + folder + "/heads* " + folder + "/bodies*");
}

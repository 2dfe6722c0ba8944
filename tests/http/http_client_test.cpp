// The HTTP client against real servers on loopback: httpbin for Basic,
// Digest, status codes and redirects, and the tests' own server for framing
// by hand, early closes, NTLM (checked by ntlm-auth), probes and TLS.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "http/origin_list.h"
#include "http_client_fixture.h"
#include "net/ssl_socket_context.h"

namespace {

struct BodyCase {
    char const* server;
    char const* path;
    size_t length;
    size_t recvSize;
    bool partial;
};

TestRequest Post(std::string const& resource, std::vector<std::string> pieces, bool chunked = false)
{
    TestRequest request;
    request.type = HTTP_POST;
    request.resource = resource;
    request.pieces = std::move(pieces);
    request.chunked = chunked;
    return request;
}

std::string Encoded(std::string const& url)
{
    std::string out;
    for (char c : url) {
        if (isalnum((unsigned char)c) || c == '/' || c == '.' || c == '-') {
            out += c;
        } else {
            char escape[4];
            snprintf(escape, sizeof(escape), "%%%02X", (unsigned char)c);
            out += escape;
        }
    }
    return out;
}

}  // namespace

// ---- bodies ----

TEST_F(HttpClientTest, BodiesOfEveryFramingArriveWhole)
{
    BodyCase const cases[] = {
        {"raw", "/fixed/100000", 100000, 16000, true},
        {"raw", "/fixed/100000", 100000, 7, false},
        {"raw", "/fixed/0", 0, 16000, true},
        {"raw", "/chunked/50000/777", 50000, 16000, true},
        {"raw", "/chunked/50000/777", 50000, 1000, false},
        {"raw", "/chunked/3000/1", 3000, 1, true},
        {"raw", "/until-close/30000", 30000, 4096, true},
        {"raw", "/until-close/0", 0, 4096, true},
        {"raw6", "/fixed/1000", 1000, 16000, true},
        {"httpbin", "/bytes/20000", 20000, 16000, true},
        {"httpbin", "/status/204", 0, 16000, true},
        {"httpbin", "/stream-bytes/30000?chunk_size=1000", 30000, 16000, true},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(std::string(test.server) + test.path);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get(test.path)};
        fetcher.recvSize = test.recvSize;
        fetcher.recvPartial = test.partial;
        ASSERT_TRUE(Fetch(fetcher, Url(test.server, test.path)));
        EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
        ASSERT_EQ(fetcher.bodies.size(), 1u);
        EXPECT_TRUE(fetcher.sawComplete);
        EXPECT_EQ(fetcher.canceled, 0u);
        if (std::string(test.server) != "httpbin") {
            EXPECT_EQ(fetcher.bodies[0], Pattern(test.length));
        } else {
            EXPECT_EQ(fetcher.bodies[0].size(), test.length);
        }
    }
}

TEST_F(HttpClientTest, ResponseHeadIsReadable)
{
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/fixed/123")};
    size_t length = 0;
    bool chunked = true;
    std::string type;
    fetcher.onComplete = [&] {
        length = fetcher.client->GetContentLength(chunked);
        type = fetcher.client->GetHeaderFieldValue("content-type", 0);
        EXPECT_EQ(fetcher.client->GetHeaderFieldValueCount("Content-Type"), 1u);
        EXPECT_EQ(fetcher.client->GetHeaderFieldValue("Content-Type", 1), nullptr);
    };
    ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
    EXPECT_EQ(length, 123u);
    EXPECT_FALSE(chunked);
    EXPECT_EQ(type, "application/octet-stream");
    EXPECT_EQ(fetcher.statuses, std::vector<unsigned>{200});
}

// ---- statuses and broken answers ----

TEST_F(HttpClientTest, StatusesEndTheConnectionWithTheirReason)
{
    struct {
        char const* path;
        http_shutdown_reason_t reason;
    } const cases[] = {
        {"/status/404", HTTP_NOT_FOUND},
        {"/status/400", HTTP_BAD_REQUEST},
        {"/status/500", HTTP_INTERNAL_SERVER_ERROR},
        {"/status/503", HTTP_UNHANDLED_HTTP_RESULT},
        {"/status/403", HTTP_UNHANDLED_HTTP_RESULT},
        {"/status/418", HTTP_UNHANDLED_HTTP_RESULT},  // a code the head parser does not know
        {"/status/429", HTTP_UNHANDLED_HTTP_RESULT},
        {"/status/401", HTTP_AUTHENTICATION_FAILED},  // without credentials
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.path);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get(test.path)};
        ASSERT_TRUE(Fetch(fetcher, Url("httpbin", "")));
        EXPECT_EQ(fetcher.reason, test.reason);
        EXPECT_TRUE(fetcher.bodies.empty());
        EXPECT_EQ(fetcher.recvResults, 0u);
        EXPECT_LE(fetcher.canceled, 1u);  // the Recv, when the user made it before the answer came
    }
}

TEST_F(HttpClientTest, ServerClosingEarlyEndsWithoutCompletion)
{
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/early/10000")};
    ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
    EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_BY_PEER);
    EXPECT_FALSE(fetcher.sawComplete);
    EXPECT_TRUE(fetcher.bodies.empty());
    EXPECT_EQ(fetcher.body, Pattern(5000));
    EXPECT_EQ(fetcher.canceled, 1u);
}

TEST_F(HttpClientTest, DataAfterTheBodyBreaksTheStream)
{
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/extra")};
    ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
    EXPECT_EQ(fetcher.reason, HTTP_BYTE_STREAM_BROKEN);
    EXPECT_FALSE(fetcher.sawComplete);
}

// ---- connections ----

TEST_F(HttpClientTest, KeptConnectionCarriesTheNextRequest)
{
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/fixed/10"), Get("/chunked/100/7"), Get("/fixed/20")};
    ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
    EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
    ASSERT_EQ(fetcher.bodies.size(), 3u);
    EXPECT_EQ(fetcher.bodies[2], Pattern(20));
    EXPECT_EQ(fetcher.connectionIds[0], fetcher.connectionIds[2]);
    EXPECT_EQ(fetcher.connects, 1u);
}

// A server that closes after an answer (announced by its framing or not):
// the next request goes over a new connection, unseen by the user.
TEST_F(HttpClientTest, ClosedConnectionIsMadeAnewForTheNextRequest)
{
    for (char const* first : {"/until-close/100", "/close-after"}) {
        SCOPED_TRACE(first);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get(first), Get("/fixed/10")};
        ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
        EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
        ASSERT_EQ(fetcher.bodies.size(), 2u);
        EXPECT_EQ(fetcher.bodies[1], Pattern(10));
        EXPECT_NE(fetcher.connectionIds[0], fetcher.connectionIds[1]);
        EXPECT_EQ(fetcher.connects, 1u);
    }
    EXPECT_TRUE(capture.Contains("SocketShutdown kept connection closed, sending again"));
}

TEST_F(HttpClientTest, HostsByNameAndByAddress)
{
    struct {
        std::string url;
        http_shutdown_reason_t reason;
    } const cases[] = {
        {"http://localhost:" + std::to_string(Port("raw")), HTTP_SHUTDOWN_NORMAL},
        {"http://127.0.0.1:" + std::to_string(Port("raw")), HTTP_SHUTDOWN_NORMAL},
        {"http://[::1]:" + std::to_string(Port("raw6")), HTTP_SHUTDOWN_NORMAL},
        {"HTTP://LOCALHOST:" + std::to_string(Port("raw")) + "/ignored#fragment", HTTP_SHUTDOWN_NORMAL},
        {"http://no-such-host.invalid/", HTTP_ADDRESS_INVALID},
        {"ftp://127.0.0.1/", HTTP_ADDRESS_INVALID},
        {"http:///path", HTTP_ADDRESS_INVALID},
        {"http://127.0.0.1:0/", HTTP_ADDRESS_INVALID},
        {"http://127.0.0.1:" + std::to_string(Port("raw")) + "/a\r\nX: y", HTTP_ADDRESS_INVALID},
        {"not a url", HTTP_ADDRESS_INVALID},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.url);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get("/fixed/10")};
        ASSERT_TRUE(Fetch(fetcher, test.url));
        EXPECT_EQ(fetcher.reason, test.reason);
        EXPECT_EQ(fetcher.bodies.size(), test.reason == HTTP_SHUTDOWN_NORMAL ? 1u : 0u);
    }
}

TEST_F(HttpClientTest, RefusedConnectionFails)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close(listener);  // nobody listens on the port now
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/")};
    ASSERT_TRUE(Fetch(fetcher, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
    EXPECT_EQ(fetcher.reason, HTTP_CONNECT_FAILED);
    EXPECT_EQ(fetcher.connects, 0u);
}

TEST_F(HttpClientTest, ShutdownOrDeletionWhileConnectingIsQuiet)
{
    Fetcher& resolving = NewFetcher();
    resolving.Start("http://localhost:" + std::to_string(Port("raw")));
    resolving.client->Shutdown();
    Fetcher& connecting = NewFetcher();
    connecting.Start(Url("raw", ""));
    connecting.client->Shutdown();
    Fetcher& deleted = NewFetcher();
    deleted.Start("http://localhost:" + std::to_string(Port("raw")));
    delete deleted.client;
    deleted.client = nullptr;
    ASSERT_TRUE(RunUntil([&] { return resolving.Ended() && connecting.Ended(); }));
    EXPECT_EQ(resolving.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(connecting.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(resolving.connects + connecting.connects, 0u);
    EXPECT_FALSE(deleted.Ended());
}

TEST_F(HttpClientTest, ClientConnectsAgainAfterItsShutdown)
{
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/fixed/5")};
    bool again = false;
    fetcher.onShutdown = [&] {
        if (again) return;
        again = true;
        fetcher.reason = -1;
        fetcher.requests.push_back(Get("/fixed/6"));
        fetcher.Start(Url("raw6", ""));
    };
    ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
    EXPECT_TRUE(again);
    EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
    ASSERT_EQ(fetcher.bodies.size(), 2u);
    EXPECT_EQ(fetcher.bodies[1], Pattern(6));
}

// ---- request bodies ----

TEST_F(HttpClientTest, RequestBodiesOfKnownLengthAndChunked)
{
    std::string const big = Pattern(70000);
    struct {
        TestRequest request;
        char const* framing;
    } cases[] = {
        {Post("/echo", {"one ", "two ", "three"}), "13"},
        {Post("/echo", {big}), "70000"},
        {Post("/echo", {"one ", "", "two ", "three"}, true), "chunked"},
        {Post("/echo", {big, "tail"}, true), "chunked"},
        {Post("/echo", {""}, true), "chunked"},
    };
    cases[1].request.type = HTTP_PUT;
    for (auto& test : cases) {
        SCOPED_TRACE(test.framing);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {test.request};
        std::string framing, method;
        fetcher.onComplete = [&] {
            char const* chunked = fetcher.client->GetHeaderFieldValue("X-Chunked", 0);
            framing = chunked && std::string(chunked) == "chunked"
                          ? "chunked"
                          : fetcher.client->GetHeaderFieldValue("X-Content-Length", 0);
            method = fetcher.client->GetHeaderFieldValue("X-Method", 0);
        };
        ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
        EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
        std::string whole;
        for (auto const& piece : test.request.pieces) whole += piece;
        ASSERT_EQ(fetcher.bodies.size(), 1u);
        EXPECT_EQ(fetcher.bodies[0], whole);
        EXPECT_EQ(framing, test.framing);
        EXPECT_EQ(method, test.request.type == HTTP_PUT ? "PUT" : "POST");
        EXPECT_EQ(fetcher.sendResults, test.request.pieces.size());
    }
}

// ---- authentication ----

TEST_F(HttpClientTest, BasicAndDigestAgainstHttpbin)
{
    struct {
        char const* path;
        char const* password;
        int methods;
        http_shutdown_reason_t reason;
    } const cases[] = {
        {"/basic-auth/user/passwd", "passwd", HTTP_AUTH_ALL, HTTP_SHUTDOWN_NORMAL},
        {"/basic-auth/user/passwd", "wrong", HTTP_AUTH_ALL, HTTP_AUTHENTICATION_FAILED},
        {"/basic-auth/user/passwd", "passwd", HTTP_AUTH_DIGEST, HTTP_AUTHENTICATION_FAILED},
        {"/digest-auth/auth/user/passwd", "passwd", HTTP_AUTH_ALL, HTTP_SHUTDOWN_NORMAL},
        {"/digest-auth/auth/user/passwd/SHA-256", "passwd", HTTP_AUTH_ALL, HTTP_SHUTDOWN_NORMAL},
        {"/digest-auth/none/user/passwd", "passwd", HTTP_AUTH_ALL, HTTP_SHUTDOWN_NORMAL},
        {"/digest-auth/auth/user/passwd", "wrong", HTTP_AUTH_ALL, HTTP_AUTHENTICATION_FAILED},
        {"/digest-auth/auth/user/passwd", "passwd", HTTP_AUTH_BASIC, HTTP_AUTHENTICATION_FAILED},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(std::string(test.path) + " " + test.password);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get(test.path), Get(test.path)};  // the second carries its credentials at once
        ASSERT_TRUE(Fetch(fetcher, Url("httpbin", ""), "user", test.password, test.methods));
        EXPECT_EQ(fetcher.reason, test.reason);
        if (test.reason != HTTP_SHUTDOWN_NORMAL) continue;
        ASSERT_EQ(fetcher.bodies.size(), 2u);
        EXPECT_NE(fetcher.bodies[1].find("\"authenticated\""), std::string::npos) << fetcher.bodies[1];
    }
}

TEST_F(HttpClientTest, DigestMd5SessWithOpaque)
{
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/digest-sess"), Get("/digest-sess")};
    ASSERT_TRUE(Fetch(fetcher, Url("raw", ""), "user", "passwd"));
    EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(fetcher.bodies, (std::vector<std::string>{"digest-sess", "digest-sess"}));
}

TEST_F(HttpClientTest, DigestIsPreferredOverBasic)
{
    for (int methods : {HTTP_AUTH_ALL, HTTP_AUTH_BASIC}) {
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get("/both-auth")};
        ASSERT_TRUE(Fetch(fetcher, Url("raw", ""), "user", "passwd", methods));
        ASSERT_EQ(fetcher.bodies.size(), 1u);
        EXPECT_EQ(fetcher.bodies[0], methods == HTTP_AUTH_ALL ? "digest" : "basic");
    }
}

TEST_F(HttpClientTest, CredentialsFromTheUrlAreDecodedAndMaskedInTheLog)
{
    Fetcher& fetcher = NewFetcher();
    fetcher.requests = {Get("/basic-auth/user/p@ss%3A1")};
    ASSERT_TRUE(Fetch(fetcher, "http://user:p%40ss%3A1@127.0.0.1:" + std::to_string(Port("httpbin")) + "/"));
    EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
    ASSERT_EQ(fetcher.bodies.size(), 1u);
    EXPECT_TRUE(capture.Contains("Connect address:http://user:***@127.0.0.1:"));
    for (auto const& line : capture.lines) EXPECT_EQ(line.find("p%40ss%3A1@"), std::string::npos) << line;
}

TEST_F(HttpClientTest, NtlmExchangeCheckedByTheOracle)
{
    Fetcher& fetcher = NewFetcher();
    // The body waits for the end of the handshake; the connection stays authenticated.
    fetcher.requests = {Post("/ntlm", {"hello ", "world"}), Get("/ntlm")};
    ASSERT_TRUE(Fetch(fetcher, Url("raw", ""), "Domain\\User", "Password", HTTP_AUTH_NTLM));
    EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
    EXPECT_EQ(fetcher.bodies, (std::vector<std::string>{"ntlm User 11", "ntlm User 0"}));
    EXPECT_EQ(fetcher.connectionIds[0], fetcher.connectionIds[1]);
}

TEST_F(HttpClientTest, NtlmFailures)
{
    struct {
        char const* path;
        char const* password;
    } const cases[] = {
        {"/ntlm", "wrong"},
        {"/ntlm/bad", "Password"},  // a type 2 message whose target name lies outside it
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.path);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get(test.path)};
        ASSERT_TRUE(Fetch(fetcher, Url("raw", ""), "Domain\\User", test.password, HTTP_AUTH_NTLM));
        EXPECT_EQ(fetcher.reason, HTTP_AUTHENTICATION_FAILED);
    }
}

// A body with credentials waits for the challenge: the probe goes without
// it (or with it, when asked to and the body is whole).
TEST_F(HttpClientTest, AuthenticationProbeHoldsTheBody)
{
    struct {
        std::vector<std::string> pieces;
        bool withContent;
        char const* seen;
    } const cases[] = {
        {{"abc", "def"}, false, "none:0 auth:6"},
        {{"abcdef"}, false, "none:0 auth:6"},
        {{"abcdef"}, true, "none:6 auth:6"},
        {{"abc", "def"}, true, "none:0 auth:6"},  // in pieces: no whole body to send twice
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.seen);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Post("/basic-echo", test.pieces), Post("/basic-echo", {"second"})};
        fetcher.client->SendContentForAuthentication(test.withContent);
        std::vector<std::string> seen;
        fetcher.onComplete = [&] { seen.push_back(fetcher.client->GetHeaderFieldValue("X-Seen", 0)); };
        ASSERT_TRUE(Fetch(fetcher, Url("raw", ""), "user", "passwd"));
        EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
        EXPECT_EQ(fetcher.bodies, (std::vector<std::string>{"abcdef", "second"}));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], test.seen);
        EXPECT_EQ(seen[1], std::string(test.seen) + " auth:6");  // credentials at once, no probe
        EXPECT_EQ(fetcher.sendResults, test.pieces.size() + 1);
    }
}

// ---- redirects ----

TEST_F(HttpClientTest, RedirectsAreFollowedUpToFiveTimes)
{
    std::string other = Url("raw", "/fixed/10");
    struct {
        char const* server;
        std::string path;
        http_shutdown_reason_t reason;
        std::string body;
    } const cases[] = {
        {"httpbin", "/redirect/5", HTTP_SHUTDOWN_NORMAL, ""},
        {"httpbin", "/absolute-redirect/2", HTTP_SHUTDOWN_NORMAL, ""},
        {"httpbin", "/redirect/6", HTTP_UNHANDLED_HTTP_RESULT, ""},
        {"raw", "/redirect-to?status=301&url=/fixed/10", HTTP_SHUTDOWN_NORMAL, Pattern(10)},
        {"raw", "/redirect-to?status=302&url=fixed/10", HTTP_SHUTDOWN_NORMAL, Pattern(10)},
        {"raw", "/redirect-to?status=303&url=" + Encoded(Url("raw6", "/fixed/10")), HTTP_SHUTDOWN_NORMAL,
         Pattern(10)},
        {"httpbin", "/redirect-to?status_code=307&url=" + Encoded(other), HTTP_SHUTDOWN_NORMAL, Pattern(10)},
        {"raw", "/redirect-to?status=308&url=" + Encoded(Url("tls", "/fixed/10")), HTTP_CONNECT_FAILED, ""},
        {"raw", "/redirect-to?status=302&url=ftp://127.0.0.1/x", HTTP_ADDRESS_INVALID, ""},
        {"raw", "/redirect-to?status=302&url=/a%20b", HTTP_ADDRESS_INVALID, ""},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.path);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Get(test.path)};
        ASSERT_TRUE(Fetch(fetcher, Url(test.server, "")));
        EXPECT_EQ(fetcher.reason, test.reason);
        if (test.reason != HTTP_SHUTDOWN_NORMAL) continue;
        ASSERT_EQ(fetcher.bodies.size(), 1u);
        if (test.body.empty())
            EXPECT_NE(fetcher.bodies[0].find("\"url\""), std::string::npos);
        else
            EXPECT_EQ(fetcher.bodies[0], test.body);
    }
}

TEST_F(HttpClientTest, RedirectOfAPostKeepsOrDropsItsBody)
{
    struct {
        char const* status;
        char const* method;
        char const* body;
    } const cases[] = {
        {"303", "GET", ""},
        {"302", "GET", ""},
        {"307", "POST", "payload"},
        {"308", "POST", "payload"},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.status);
        Fetcher& fetcher = NewFetcher();
        fetcher.requests = {Post(std::string("/redirect-to?url=/echo&status=") + test.status, {"payload"})};
        std::string method;
        fetcher.onComplete = [&] { method = fetcher.client->GetHeaderFieldValue("X-Method", 0); };
        ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
        EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
        EXPECT_EQ(method, test.method);
        ASSERT_EQ(fetcher.bodies.size(), 1u);
        EXPECT_EQ(fetcher.bodies[0], test.body);
    }
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin)
{
    struct {
        char const* server;
        std::string target;
        bool credentials;
    } const cases[] = {
        {"raw", "/headers", true},
        {"raw", Url("raw6", "/headers"), false},
        {"raw", "http://localhost:" + std::to_string(Port("raw")) + "/headers", false},
        {"tls", Url("raw", "/headers"), false},  // https to http
    };
    std::unique_ptr<ISocketContext> context(tls->CreateSocketContext(&log));
    ASSERT_TRUE(context->AddTrustedCertificates(certificate.c_str()));
    for (auto const& test : cases) {
        SCOPED_TRACE(test.target);
        Fetcher& fetcher = NewFetcher();
        fetcher.client->SetTlsContext(context.get());
        fetcher.requests = {Get("/auth-redirect?url=" + Encoded(test.target))};
        ASSERT_TRUE(Fetch(fetcher, Url(test.server, ""), "user", "passwd", HTTP_AUTH_BASIC));
        EXPECT_EQ(fetcher.reason, HTTP_SHUTDOWN_NORMAL);
        ASSERT_EQ(fetcher.bodies.size(), 1u);
        EXPECT_EQ(fetcher.bodies[0].find("Authorization") != std::string::npos, test.credentials)
            << fetcher.bodies[0];
    }
}

// ---- what callers hand in ----

TEST_F(HttpClientTest, RequestTextThatWouldChangeTheRequestIsRefused)
{
    struct {
        char const* resource;
        char const* field;
        char const* value;
    } const cases[] = {
        {"/headers\r\nX-Injected: 1", nullptr, nullptr},
        {"/headers HTTP/1.0", nullptr, nullptr},
        {"headers", nullptr, nullptr},
        {"/headers", "X-Test", "a\r\nX-Injected: 1"},
        {"/headers", "X-Test", "a\tb"},
        {"/headers", "X Test", "a"},
        {"/headers", "Content-Length", "0"},
        {"/headers", "Transfer-Encoding", "chunked"},
        {"/headers", "host", "elsewhere"},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.resource);
        Fetcher& fetcher = NewFetcher();
        TestRequest request = Get(test.resource);
        if (test.field) request.fields.push_back({test.field, test.value});
        fetcher.requests = {request};
        ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
        EXPECT_EQ(fetcher.reason, HTTP_ADDRESS_INVALID);
        EXPECT_TRUE(fetcher.bodies.empty());
    }
    Fetcher& fine = NewFetcher();
    TestRequest request = Get("/headers?q=\xc3\xa4");
    request.fields.push_back({"X-Test", "a value with blanks"});
    request.contentType = "text/plain; charset=utf-8";
    fine.requests = {request};
    ASSERT_TRUE(Fetch(fine, Url("raw", "")));
    ASSERT_EQ(fine.bodies.size(), 1u);
    EXPECT_NE(fine.bodies[0].find("X-Test: a value with blanks"), std::string::npos);
}

TEST_F(HttpClientTest, ResponseLargerThanTheLimitFails)
{
    struct {
        char const* path;
        http_shutdown_reason_t reason;
    } const cases[] = {
        {"/fixed/50000", HTTP_SHUTDOWN_NORMAL},
        {"/fixed/50001", HTTP_FAILURE},
        {"/chunked/50000/1000", HTTP_SHUTDOWN_NORMAL},
        {"/chunked/100000/1000", HTTP_FAILURE},
        {"/until-close/100000", HTTP_FAILURE},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.path);
        Fetcher& fetcher = NewFetcher();
        fetcher.client->SetMaxResponseSize(50000);
        fetcher.requests = {Get(test.path)};
        ASSERT_TRUE(Fetch(fetcher, Url("raw", "")));
        EXPECT_EQ(fetcher.reason, test.reason);
        EXPECT_LE(fetcher.body.size(), 50000u);
    }
}

// ---- the address policy ----

TEST_F(HttpClientTest, AddressPolicyRefusesInternalAddressesUnlessAllowed)
{
    AddressPolicy closed, loopback4;
    ASSERT_TRUE(loopback4.Allow("127.0.0.0/8"));
    struct {
        AddressPolicy const* policy;
        std::string url;
        std::string path;
        http_shutdown_reason_t reason;
    } const cases[] = {
        {&closed, Url("raw", ""), "/fixed/1", HTTP_ADDRESS_INVALID},
        {&closed, "http://localhost:" + std::to_string(Port("raw")), "/fixed/1", HTTP_ADDRESS_INVALID},
        {&closed, Url("raw6", ""), "/fixed/1", HTTP_ADDRESS_INVALID},
        {&loopback4, Url("raw", ""), "/fixed/1", HTTP_SHUTDOWN_NORMAL},
        {&loopback4, Url("raw6", ""), "/fixed/1", HTTP_ADDRESS_INVALID},
        // checked again after a redirect
        {&loopback4, Url("raw", ""), "/redirect-to?url=" + Encoded(Url("raw6", "/fixed/1")), HTTP_ADDRESS_INVALID},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.url + test.path);
        Fetcher& fetcher = NewFetcher();
        fetcher.client->SetAddressPolicy(test.policy);
        fetcher.requests = {Get(test.path)};
        ASSERT_TRUE(Fetch(fetcher, test.url));
        EXPECT_EQ(fetcher.reason, test.reason);
    }
}

// ---- TLS ----

TEST_F(HttpClientTest, HttpsVerifiesTheServer)
{
    std::unique_ptr<ISocketContext> trusting(tls->CreateSocketContext(&log));
    ASSERT_TRUE(trusting->AddTrustedCertificates(certificate.c_str()));
    struct {
        ISocketContext* context;
        http_shutdown_reason_t reason;
    } const cases[] = {
        {trusting.get(), HTTP_SHUTDOWN_NORMAL},
        {nullptr, HTTP_CONNECT_FAILED},  // the system's store does not know the test's certificate
    };
    for (auto const& test : cases) {
        Fetcher& fetcher = NewFetcher();
        fetcher.client->SetTlsContext(test.context);
        fetcher.requests = {Get("/chunked/40000/999"), Get("/fixed/10")};
        ASSERT_TRUE(Fetch(fetcher, Url("tls", "")));
        EXPECT_EQ(fetcher.reason, test.reason);
        if (test.reason != HTTP_SHUTDOWN_NORMAL) continue;
        ASSERT_EQ(fetcher.bodies.size(), 2u);
        EXPECT_EQ(fetcher.bodies[0], Pattern(40000));
        EXPECT_EQ(fetcher.connectionIds[0], fetcher.connectionIds[1]);
    }
}

// Every connection is judged by its own origin: a redirect to an unlisted
// one is checked again, a redirect to a listed one is not.
TEST_F(HttpClientTest, UnverifiedOriginsSkipTheCertificateCheckForThemAlone)
{
    std::string const tlsPort = std::to_string(Port("tls"));
    std::string const byAddress = "https://127.0.0.1:" + tlsPort + "/fixed/10";
    OriginList listed, other;
    ASSERT_TRUE(listed.Add(("https://localhost:" + tlsPort + "/").c_str()));
    std::string const nextPort = std::to_string(Port("tls") % 65535 + 1);
    ASSERT_TRUE(other.Add(("https://localhost:" + nextPort + "/, https://127.0.0.2:" + tlsPort).c_str()));
    struct {
        OriginList const* origins;
        std::string url;
        std::string path;
        http_shutdown_reason_t reason;
    } const cases[] = {
        {&listed, Url("tls", ""), "/fixed/10", HTTP_SHUTDOWN_NORMAL},
        {&other, Url("tls", ""), "/fixed/10", HTTP_CONNECT_FAILED},
        {&listed, byAddress, "/fixed/10", HTTP_CONNECT_FAILED},
        {&listed, Url("raw", ""), "/redirect-to?status=302&url=" + Encoded(Url("tls", "/fixed/10")),
         HTTP_SHUTDOWN_NORMAL},
        {&listed, Url("tls", ""), "/redirect-to?status=302&url=" + Encoded(byAddress), HTTP_CONNECT_FAILED},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.url + test.path);
        Fetcher& fetcher = NewFetcher();
        fetcher.client->SetUnverifiedOrigins(test.origins);
        fetcher.requests = {Get(test.path)};
        ASSERT_TRUE(Fetch(fetcher, test.url));
        EXPECT_EQ(fetcher.reason, test.reason);
        if (test.reason != HTTP_SHUTDOWN_NORMAL) continue;
        ASSERT_EQ(fetcher.bodies.size(), 1u);
        EXPECT_EQ(fetcher.bodies[0], Pattern(10));
    }
}

// The stand-in platform's login through real HTTP: the page, the session
// cookie, the app login with its digest, and what is refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/webserver/login_throttle.h"
#include "platform/webserver/password_hash.h"
#include "platform/webserver/platform_login.h"
#include "webserver_fixture.h"

namespace {

// "correct horse" with 1000 iterations, so that the tests stay quick.
char const hash[] =
    "pbkdf2-sha256$1000$000102030405060708090a0b0c0d0e0f$"
    "c914cc4f06cc6e8f46d157e3a1b5aa7abceebb17bb0444cd4c4ac16ca2ae9864";

// Lower-case hex SHA-256 of the text, 64 characters; each snprintf writes two digits and a
// terminator that the next pair overwrites, and the last terminator ends the string.
std::string Sha256Hex(std::string const& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
    char hex[65];
    for (unsigned i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Reply split into status line, head and body; head keeps the status line and every field line
// with its CR LF, which Has and Field anchor on.
struct Response {
    std::string status;
    std::string head;
    std::string body;

    // Matches a whole field line, name and value together, which must be preceded and followed by
    // CR LF, so the status line never matches.
    bool Has(std::string const& field) const { return head.find("\r\n" + field + "\r\n") != std::string::npos; }
    std::string Field(std::string const& name) const
    {
        // Names match case-sensitively and the first occurrence wins; a missing field gives empty
        // text, so tests can compare against an empty string.
        size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        // Skips CR LF, name, colon and blank: for Allow, 5 plus 4 moves 9 characters to the value.
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

Response Split(std::string const& raw)
{
    Response response;
    size_t end = raw.find("\r\n\r\n");
    response.status = raw.substr(0, raw.find("\r\n"));
    // end plus 2 keeps the CR LF of the last field line.
    response.head = raw.substr(0, end + 2);
    // A reply without a blank line after its head gets an empty body.
    response.body = end == std::string::npos ? "" : raw.substr(end + 4);
    return response;
}

class PlatformLoginHttp : public WebserverFixture {
protected:
    // Writes a users file of two users, each line tab-separated as name, display name, stored hash
    // and comma-separated apps, plus an app password file paired with the web root /test. It then
    // parses the command line, loads the login, starts the server with it, and sets origin to what
    // this server's own pages send.
    void SetUp() override
    {
        WebserverFixture::SetUp();
        usersFile = folder + "/users";
        passwordFile = folder + "/app-password";
        Write(usersFile, std::string("alice\tAlice Example\t") + hash + "\tgeneral,news~readonly\n" +
                             "bob\tBob\t" + hash + "\tgeneral\n");
        Write(passwordFile, "app-secret\n");
        appPassword = "/test=" + passwordFile;
        char const* argv[] = {"platform-webserver", "--users", usersFile.c_str(), "--domain", "t.localhost",
                              "--app-password", appPassword.c_str()};
        // Seven, the number of entries in argv.
        ASSERT_TRUE(config.Parse(7, const_cast<char**>(argv)));
        login = new PlatformLogin(config);
        std::string error;
        // Load reads the files named on the command line, and its error text says why it failed.
        ASSERT_TRUE(login->Load(error)) << error;
        Start(config, login);
        origin = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override
    {
        unlink(usersFile.c_str());
        unlink(passwordFile.c_str());
        // The fixture is torn down first and the login deleted afterwards, the reverse of the
        // order SetUp created them in.
        WebserverFixture::TearDown();
        delete login;
    }
    static void Write(std::string const& path, std::string const& text)
    {
        FILE* file = fopen(path.c_str(), "w");
        // A failed assertion here returns from Write alone, and the test goes on to record the
        // failure.
        ASSERT_NE(nullptr, file);
        fputs(text.c_str(), file);
        fclose(file);
    }
    // One request on its own connection; `fields` are extra head lines, each ending in CR LF.
    Response Send(std::string const& method, std::string const& path, std::string const& fields = "",
                  std::string const& body = "")
    {
        // Connection: close gives each request its own connection; Content-Length is added only
        // for a non-empty body, so an empty body sends no length field at all.
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n" + fields;
        if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return Split(Raw(request + "\r\n" + body));
    }
    // A POST from a page of this server, with the session cookie when there is one.
    Response Post(std::string const& path, std::string const& body, std::string const& extra = "")
    {
        // Origin and Sec-Fetch-Site mark the request as coming from this server's own page;
        // another cookie comes first, so the server must pick out its own among several.
        std::string fields = "Origin: " + origin + "\r\nSec-Fetch-Site: same-origin\r\n" + extra;
        if (!cookie.empty()) fields += "Cookie: other=1; " + cookie + "\r\n";
        return Send("POST", path, fields, body);
    }
    Response LogIn(std::string const& sip, std::string const& password)
    {
        // sip and password are pasted into the JSON unescaped, so they must contain no quote or
        // backslash.
        Response response = Post("/platform/login", "{\"sip\":\"" + sip + "\",\"password\":\"" + password + "\"}");
        std::string set = response.Field("Set-Cookie");
        // Keeps only the name=value part before the attributes for later requests; a reply without
        // Set-Cookie leaves the earlier cookie in place.
        if (!set.empty()) cookie = set.substr(0, set.find(';'));
        return response;
    }

    WebserverConfig config;
    PlatformLogin* login = nullptr;
    std::string usersFile;
    std::string passwordFile;
    std::string appPassword;
    std::string origin;
    std::string cookie;
};

TEST_F(PlatformLoginHttp, ServesItsPageAndLeavesOtherPathsToTheApps)
{
    Response page = Send("GET", "/");
    EXPECT_EQ("HTTP/1.1 200 OK", page.status);
    EXPECT_EQ("text/html; charset=utf-8", page.Field("Content-Type"));
    EXPECT_NE("", page.Field("Content-Security-Policy"));
    EXPECT_EQ("no-store", page.Field("Cache-Control"));
    EXPECT_NE(std::string::npos, page.body.find("<form id=\"login-form\""));
    Response head = Send("HEAD", "/");
    EXPECT_EQ("HTTP/1.1 200 OK", head.status);
    // HEAD gives the same Content-Length as GET but no body.
    EXPECT_EQ(page.Field("Content-Length"), head.Field("Content-Length"));
    EXPECT_EQ("", head.body);
    EXPECT_EQ("text/javascript; charset=utf-8", Send("GET", "/platform/login.js").Field("Content-Type"));
    EXPECT_EQ("HTTP/1.1 404 Not Found", Send("GET", "/platform/nothing").status);
    // PUT on the page and GET on the login endpoint are refused by method, not as unknown paths.
    EXPECT_EQ("HTTP/1.1 405 Method Not Allowed", Send("PUT", "/", "", "x").status);
    EXPECT_EQ("HTTP/1.1 405 Method Not Allowed", Send("GET", "/platform/login").status);
    // A path under /test is answered rather than getting the platform's 404.
    EXPECT_EQ("HTTP/1.1 200 OK", Send("GET", "/test/file").status);
    EXPECT_EQ("HTTP/1.1 404 Not Found", Send("GET", "/platformer").status) << "not below /platform/";
}

TEST_F(PlatformLoginHttp, LoginGivesASessionCookieAndTheAppLoginDigest)
{
    EXPECT_EQ("HTTP/1.1 401 Unauthorized", Send("GET", "/platform/me").status);
    // The sip is sent in capitals and the reply later names the user in lower case, so sips are
    // matched without regard to case.
    Response in = LogIn("ALICE", "correct horse");
    EXPECT_EQ("HTTP/1.1 200 OK", in.status);
    std::string set = in.Field("Set-Cookie");
    EXPECT_EQ(0u, set.find("platform_session=")) << set;
    EXPECT_NE(std::string::npos, set.find("; HttpOnly")) << set;
    EXPECT_NE(std::string::npos, set.find("; SameSite=Strict")) << set;
    EXPECT_NE(std::string::npos, set.find("; Path=/")) << set;
    // The 17-character name with its equals sign, followed by 64 characters.
    EXPECT_EQ(17u + 64u, cookie.size()) << cookie;

    Response me = Send("GET", "/platform/me", "Cookie: " + cookie + "\r\n");
    // The apps are listed in the order of the users file; the app with a ~ suffix links to a page
    // carrying the same suffix, and manager lists the /test web root.
    EXPECT_EQ("{\"sip\":\"alice\",\"dn\":\"Alice Example\",\"apps\":["
              "{\"name\":\"general\",\"url\":\"/test/quenlix-topic.htm?app=general\"},"
              "{\"name\":\"news~readonly\",\"url\":\"/test/quenlix-topic~readonly.htm?app=news~readonly\"}],"
              "\"manager\":[\"/test\"]}",
              me.body);

    // Asks for the app login of one of the user's apps, with a hex challenge and a path under
    // /test.
    Response app = Post("/platform/app-login",
                        "{\"app\":\"news~readonly\",\"challenge\":\"00ff00ff12345678\",\"path\":\"/test/1/x.htm\"}");
    EXPECT_EQ("HTTP/1.1 200 OK", app.status);
    // The expected reply is recomputed here. guid is the first 32 hex characters of SHA-256 of
    // guid: and the sip. The digest is SHA-256 of app, domain, sip, guid, display name, info,
    // challenge and app password, joined by colons.
    std::string guid = Sha256Hex("guid:alice").substr(0, 32);
    std::string info = "{\"apps\":[{\"name\":\"general\"},{\"name\":\"news~readonly\"}]}";
    std::string digest = Sha256Hex("news~readonly:t.localhost:alice:" + guid + ":Alice Example:" + info +
                                   ":00ff00ff12345678:app-secret");
    EXPECT_EQ("{\"app\":\"news~readonly\",\"domain\":\"t.localhost\",\"sip\":\"alice\",\"guid\":\"" + guid +
                  "\",\"dn\":\"Alice Example\",\"info\":" + info + ",\"digest\":\"" + digest + "\"}",
              app.body);

    // Logout ends the session, so the same cookie is refused afterwards.
    EXPECT_EQ("HTTP/1.1 200 OK", Post("/platform/logout", "{}").status);
    EXPECT_EQ("HTTP/1.1 401 Unauthorized", Send("GET", "/platform/me", "Cookie: " + cookie + "\r\n").status);
}

TEST_F(PlatformLoginHttp, RefusesWhatIsNotItsUsersOwnFromItsOwnPages)
{
    ASSERT_EQ("HTTP/1.1 200 OK", LogIn("bob", "correct horse").status);
    std::string const good = "{\"app\":\"general\",\"challenge\":\"0123abcd\",\"path\":\"/test\"}";
    std::string const session = "Cookie: " + cookie + "\r\n";
    // Each case differs from the accepted request in one way, and its status shows which check
    // refused it. Origin, fetch site or another user's app give 403, and a missing or unknown
    // session gives 401. A path under no app gives 404, and bad input gives 400, including a
    // challenge containing a colon, the digest's separator.
    struct Case {
        char const* what;
        std::string fields;
        std::string body;
        char const* status;
    } const cases[] = {
        {"no origin", session + "Sec-Fetch-Site: same-origin\r\n", good, "403 Forbidden"},
        {"another origin", session + "Origin: http://evil.example\r\n", good, "403 Forbidden"},
        {"another scheme", session + "Origin: https://127.0.0.1:" + std::to_string(port) + "\r\n", good,
         "403 Forbidden"},
        {"a cross-site fetch", session + "Origin: " + origin + "\r\nSec-Fetch-Site: cross-site\r\n", good,
         "403 Forbidden"},
        {"no session", "Origin: " + origin + "\r\n", good, "401 Unauthorized"},
        {"a forged session", "Origin: " + origin + "\r\nCookie: platform_session=" + std::string(64, 'a') + "\r\n",
         good, "401 Unauthorized"},
        {"an app of another user", session + "Origin: " + origin + "\r\n",
         "{\"app\":\"news~readonly\",\"challenge\":\"0123abcd\",\"path\":\"/test\"}", "403 Forbidden"},
        {"a path of no app", session + "Origin: " + origin + "\r\n",
         "{\"app\":\"general\",\"challenge\":\"0123abcd\",\"path\":\"/tests\"}", "404 Not Found"},
        {"a challenge that is no challenge", session + "Origin: " + origin + "\r\n",
         "{\"app\":\"general\",\"challenge\":\"0123:abcd\",\"path\":\"/test\"}", "400 Bad Request"},
        {"no JSON object", session + "Origin: " + origin + "\r\n", "[1,2]", "400 Bad Request"},
        {"no body", session + "Origin: " + origin + "\r\n", "", "400 Bad Request"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(std::string("HTTP/1.1 ") + c.status, Send("POST", "/platform/app-login", c.fields, c.body).status)
            << c.what;
    // The unchanged request with its origin is accepted, so each refusal above comes from its one
    // change.
    EXPECT_EQ("HTTP/1.1 200 OK", Send("POST", "/platform/app-login", session + "Origin: " + origin + "\r\n", good).status);
    // Even a GET of /platform/me is refused when the browser reports a cross-site fetch.
    EXPECT_EQ("HTTP/1.1 403 Forbidden", Send("GET", "/platform/me", session + "Sec-Fetch-Site: cross-site\r\n").status);
    // A login form on another site cannot log the browser in.
    EXPECT_EQ("HTTP/1.1 403 Forbidden", Send("POST", "/platform/login", "Origin: http://evil.example\r\n",
                                             "{\"sip\":\"bob\",\"password\":\"correct horse\"}")
                                            .status);
}

TEST_F(PlatformLoginHttp, FailedLoginsAreThrottled)
{
    // freeFailures failures for one user alone set no lock; the one more failure needed comes from
    // the unknown user, so the lock on the next correct login shows failures of different names
    // counting together.
    for (unsigned i = 0; i < LoginThrottle::freeFailures; i++)
        EXPECT_EQ("HTTP/1.1 401 Unauthorized", LogIn("alice", "wrong").status);
    EXPECT_EQ("HTTP/1.1 401 Unauthorized", LogIn("nobody", "wrong").status) << "unknown users count as failures";
    Response locked = LogIn("alice", "correct horse");
    EXPECT_EQ("HTTP/1.1 429 Too Many Requests", locked.status);
    EXPECT_NE("", locked.Field("Retry-After"));
    // A locked attempt gets no session even with the right password.
    EXPECT_EQ("", locked.Field("Set-Cookie"));
}

TEST_F(PlatformLoginHttp, ReadsSmallBodiesWholeAndRefusesLargeOnes)
{
    std::string body = "{\"sip\":\"alice\",\"password\":\"correct horse\"}";
    std::string head = "POST /platform/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nOrigin: " + origin + "\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    // The body comes after the head, in a packet of its own.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, (sockaddr*)&address, sizeof(address)));
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The pause lets the head be read before any body byte has arrived, so the server has to wait
    // for the rest of the body rather than answer from the head alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    // Five seconds of silence end the read loop if the connection stays open; otherwise it ends
    // when the server closes the connection after Connection: close.
    timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string raw;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) raw.append(buffer, size_t(n));
    close(fd);
    EXPECT_EQ("HTTP/1.1 200 OK", Split(raw).status);

    // One byte more than maxBody is refused with 413.
    std::string large(PlatformLogin::maxBody + 1, ' ');
    EXPECT_EQ("HTTP/1.1 413 Content Too Large", Post("/platform/login", large).status);
    // A chunked body is refused with 413 on its transfer coding alone, before any chunk is sent.
    EXPECT_EQ("HTTP/1.1 413 Content Too Large",
              Send("POST", "/platform/login", "Origin: " + origin + "\r\nTransfer-Encoding: chunked\r\n", "").status);
}

}  // namespace

namespace {

// Over TLS (asked of the login directly): the page's origin is https, and the
// cookie is marked Secure.
TEST(PlatformLoginTls, OriginIsHttpsAndTheCookieSecure)
{
    // Writes a one-user file into a fresh temporary folder, loads it and removes both before
    // answering, so Answer works from what Load kept in memory.
    char folder[] = "/tmp/platform-login-tls-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    std::string users = std::string(folder) + "/users";
    FILE* file = fopen(users.c_str(), "w");
    ASSERT_NE(nullptr, file);
    fprintf(file, "alice\tAlice\t%s\tgeneral\n", hash);
    fclose(file);
    // Only the users file is given here, with no domain or app password.
    char const* argv[] = {"platform-webserver", "--users", users.c_str()};
    WebserverConfig config;
    ASSERT_TRUE(config.Parse(3, const_cast<char**>(argv)));
    PlatformLogin login(config);
    std::string error;
    ASSERT_TRUE(login.Load(error)) << error;
    unlink(users.c_str());
    rmdir(folder);

    std::string body = "{\"sip\":\"alice\",\"password\":\"correct horse\"}";
    // The request is built by hand and passed straight to Answer with time 100, with no server or
    // socket; encrypted marks it as arriving over TLS.
    PlatformRequest request;
    request.method = PlatformRequest::POST;
    request.path = "/platform/login";
    request.pathLength = strlen(request.path);
    request.host = "chat.example:8443";
    request.encrypted = true;
    request.body = body.data();
    request.bodyLength = body.size();
    // Over TLS the page's own origin is https with the host as given, so an http origin for the
    // same host is refused with 403.
    request.origin = "http://chat.example:8443";
    PlatformResponse plain;
    login.Answer(request, 100, plain);
    EXPECT_EQ(403u, plain.status);
    request.origin = "https://chat.example:8443";
    PlatformResponse secure;
    login.Answer(request, 100, secure);
    EXPECT_EQ(200u, secure.status);
    // The session cookie from the https origin carries the Secure attribute.
    EXPECT_NE(std::string::npos, secure.setCookie.find("; Secure")) << secure.setCookie;
}

}  // namespace

#include <gtest/gtest.h>

#include "http/http_url.h"

TEST(HttpUrl, TakesApartAbsoluteUrls)
{
    struct {
        char const* url;
        bool tls;
        char const* host;
        bool numeric;
        unsigned short port;
        char const* resource;
        char const* user;
        char const* password;
    } const cases[] = {
        {"http://example.com", false, "example.com", false, 80, "/", "", ""},
        {"https://example.com", true, "example.com", false, 443, "/", "", ""},
        {"HTTPS://Example.com:8443/a/b?c=d#frag", true, "Example.com", false, 8443, "/a/b?c=d", "", ""},
        {"http://example.com:8080/x;p?q", false, "example.com", false, 8080, "/x;p?q", "", ""},
        {"http://example.com?q", false, "example.com", false, 80, "/?q", "", ""},
        {"http://[::1]/x", false, "::1", true, 80, "/x", "", ""},
        {"http://[fe80::1]:81", false, "fe80::1", true, 81, "/", "", ""},
        {"http://10.1.2.3:9/", false, "10.1.2.3", true, 9, "/", "", ""},
        {"http://us%40er:p%3Aa+ss%2F@host/", false, "host", false, 80, "/", "us@er", "p:a+ss/"},
        {"http://user@host/", false, "host", false, 80, "/", "user", ""},
        {"http://host/\xc3\xa4", false, "host", false, 80, "/%C3%A4", "", ""},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.url);
        HTTPUrl url;
        ASSERT_TRUE(url.Parse(test.url));
        EXPECT_EQ(url.tls, test.tls);
        EXPECT_EQ(url.host, test.host);
        EXPECT_EQ(url.numeric, test.numeric);
        EXPECT_EQ(url.port, test.port);
        EXPECT_EQ(url.resource, test.resource);
        EXPECT_EQ(url.user, test.user);
        EXPECT_EQ(url.password, test.password);
    }
}

TEST(HttpUrl, RefusesWhatCannotBeSent)
{
    char const* const cases[] = {
        nullptr, "", "host/path", "/path", "ftp://host/", "file:///etc/passwd", "http:host", "http://",
        "http://:80/", "http://host:0/", "http://host:65536/", "http://host:x/", "http://host/a b",
        "http://host/a\r\nX: y", "http://ho\nst/", "http://host/\x7f", "http://[::1/", "javascript:alert(1)",
    };
    for (char const* text : cases) {
        SCOPED_TRACE(text ? text : "(null)");
        HTTPUrl url;
        EXPECT_FALSE(url.Parse(text));
    }
}

TEST(HttpUrl, ResolvesRedirectTargets)
{
    HTTPUrl base;
    ASSERT_TRUE(base.Parse("https://user:pw@example.com:8443/dir/file?x=1"));
    struct {
        char const* reference;
        char const* expected;  // scheme://host:port resource, or null when refused
    } const cases[] = {
        {"/other", "https://example.com:8443 /other"},
        {"next?y=2#f", "https://example.com:8443 /dir/next?y=2"},
        {"?y=2", "https://example.com:8443 /dir/file?y=2"},
        {"//elsewhere.org/p", "https://elsewhere.org:443 /p"},
        {"http://elsewhere.org:81/q", "http://elsewhere.org:81 /q"},
        {"http://u:p@elsewhere.org/q", "http://elsewhere.org:80 /q"},
        {"/a b", nullptr},
        {"ftp://elsewhere.org/", nullptr},
        {"", nullptr},
        {"/a\tb", nullptr},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.reference);
        HTTPUrl target;
        bool resolved = target.Resolve(base, test.reference);
        ASSERT_EQ(resolved, test.expected != nullptr);
        if (!resolved) continue;
        std::string text = std::string(target.tls ? "https" : "http") + "://" + target.host + ":" +
                           std::to_string(target.port) + " " + target.resource;
        EXPECT_EQ(text, test.expected);
        EXPECT_TRUE(target.user.empty());  // credentials stay with the client
        EXPECT_TRUE(target.password.empty());
    }
}

TEST(HttpUrl, OriginsAndHostFields)
{
    HTTPUrl a, b, c, d, e;
    ASSERT_TRUE(a.Parse("http://Example.com/x"));
    ASSERT_TRUE(b.Parse("http://example.com:80/y"));
    ASSERT_TRUE(c.Parse("https://example.com/"));
    ASSERT_TRUE(d.Parse("http://example.com:8080/"));
    ASSERT_TRUE(e.Parse("https://[::1]:8443/"));
    EXPECT_TRUE(a.SameOrigin(b));
    EXPECT_FALSE(a.SameOrigin(c));
    EXPECT_FALSE(a.SameOrigin(d));
    EXPECT_EQ(a.HostField(), "Example.com");
    EXPECT_EQ(d.HostField(), "example.com:8080");
    EXPECT_EQ(c.HostField(), "example.com");
    EXPECT_EQ(e.HostField(), "[::1]:8443");
}

TEST(HttpUrl, MasksPasswordsForTheLog)
{
    struct {
        char const* url;
        char const* masked;
    } const cases[] = {
        {"http://user:secret@host/p", "http://user:***@host/p"},
        {"http://user:se:cr@et@host/p:q@r", "http://user:***@host/p:q@r"},
        {"http://user@host/", "http://user@host/"},
        {"http://host:80/a:b@c", "http://host:80/a:b@c"},
        {"http://u:s\r\nX@host", "http://u:***@host"},
        {"http://host/a\r\nb", "http://host/a??b"},
    };
    for (auto const& test : cases) EXPECT_EQ(HTTPUrl::Masked(test.url), test.masked);
}

TEST(HttpUrl, ResourcesFromCallers)
{
    std::string out;
    EXPECT_TRUE(HTTPUrl::Resource("/a/b?c=%20", out));
    EXPECT_EQ(out, "/a/b?c=%20");
    EXPECT_TRUE(HTTPUrl::Resource("/\xc3\xa4", out));
    EXPECT_EQ(out, "/%C3%A4");
    for (char const* bad : {(char const*)nullptr, "", "a", "/a b", "/a\r\n", "/a\t", "*"})
        EXPECT_FALSE(HTTPUrl::Resource(bad, out)) << (bad ? bad : "(null)");
}

#include "util/uri_dissector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

char const* const absent = "<absent>";

std::string part(char const* start, char const* end)
{
    if (!start) return end ? "<end without start>" : absent;
    return end && end >= start ? std::string(start, end) : "<bad end>";
}

struct uri_case {
    char const* uri;
    char const* scheme;
    char const* user;
    char const* password;
    char const* host;
    bool numeric;
    char const* port;
    char const* path;
    char const* param;
    char const* query;
    char const* fragment;
};

char const* const _ = absent;

uri_case const valid[] = {
    {"https://example.com", "https", _, _, "example.com", false, _, _, _, _, _},
    {"http://example.com:8080/a/b?x=1&y=2#top", "http", _, _, "example.com", false, "8080", "/a/b", _, "x=1&y=2",
     "top"},
    {"http://u%40x:p:w@host/", "http", "u%40x", "p:w", "host", false, _, "/", _, _, _},
    {"http://a@b@host", "http", "a@b", _, "host", false, _, _, _, _, _},  // user information ends at the last "@"
    {"http://@host:1", "http", "", _, "host", false, "1", _, _, _, _},
    {"http://[::1]/x", "http", _, _, "[::1]", true, _, "/x", _, _, _},
    {"http://[fe80::1%25eth0]:443", "http", _, _, "[fe80::1%25eth0]", true, "443", _, _, _, _},
    {"http://10.0.0.255:80", "http", _, _, "10.0.0.255", true, "80", _, _, _, _},
    {"http://10.0.0.256", "http", _, _, "10.0.0.256", false, _, _, _, _, _},
    {"http://host:/p", "http", _, _, "host", false, _, "/p", _, _, _},
    {"http://host?q", "http", _, _, "host", false, _, _, _, "q", _},
    {"http://host#f?g;h", "http", _, _, "host", false, _, _, _, _, "f?g;h"},
    {"http://host/p;a=1;b?x?y#z#w", "http", _, _, "host", false, _, "/p", "a=1;b", "x?y", "z#w"},
    {"http://host/p?x;y", "http", _, _, "host", false, _, "/p", _, "x;y", _},
    {"file:///etc/hosts", "file", _, _, _, false, _, "/etc/hosts", _, _, _},
    {"sip:alice@example.com;transport=tcp", "sip", _, _, _, false, _, "alice@example.com", "transport=tcp", _, _},
    {"/relative/path?q", _, _, _, _, false, _, "/relative/path", _, "q", _},
    {"./x:y", _, _, _, _, false, _, "./x:y", _, _, _},
    {"a+b.c-d:rest", "a+b.c-d", _, _, _, false, _, "rest", _, _, _},
    {"x:", "x", _, _, _, false, _, _, _, _, _},
};

TEST(UriDissector, SplitsIntoComponents)
{
    for (auto const& c : valid) {
        std::string text = c.uri;
        uri_dissector u;
        ASSERT_TRUE(u.dissect_uri(&text[0])) << c.uri;
        EXPECT_EQ(c.scheme, part(u.start_scheme, u.end_scheme)) << c.uri;
        EXPECT_EQ(c.user, part(u.start_user, u.end_user)) << c.uri;
        EXPECT_EQ(c.password, part(u.start_password, u.end_password)) << c.uri;
        EXPECT_EQ(c.host, part(u.start_hostname, u.end_hostname)) << c.uri;
        EXPECT_EQ(c.numeric ? c.host : absent, part(u.start_numeric_host, u.end_numeric_host)) << c.uri;
        EXPECT_EQ(c.port, part(u.start_port, u.end_port)) << c.uri;
        EXPECT_EQ(c.path, part(u.start_path, u.end_path)) << c.uri;
        EXPECT_EQ(c.param, part(u.start_param, u.end_param)) << c.uri;
        EXPECT_EQ(c.query, part(u.start_query, u.end_query)) << c.uri;
        EXPECT_EQ(c.fragment, part(u.start_fragment, u.end_fragment)) << c.uri;
        EXPECT_EQ(c.uri, text) << "the text must stay unchanged";
    }
}

TEST(UriDissector, RejectsInvalidTexts)
{
    char const* const invalid[] = {
        "",
        "example.com",          // no scheme
        "1http://host",         // a scheme starts with a letter
        "ht tp://host",         // space
        "http://host/a b",
        "http://host/\x01",
        "http://host/\x7f",
        "http://ho^st/",        // not a host character
        "http://host:80x/",     // port digits only
        "http://host:65536/",
        "http://host:000080/",  // at most five digits
        "http://[::1/",         // unclosed literal
        "http://[::1]x/",
        "http://[1.2.3.4]/",    // an IPv6 literal has a colon
        "http://[::g]/",
    };
    for (char const* uri : invalid) {
        std::string text = uri;
        uri_dissector u;
        u.start_path = &text[0];
        EXPECT_FALSE(u.dissect_uri(&text[0])) << uri;
        EXPECT_EQ(nullptr, u.start_scheme) << uri;
        EXPECT_EQ(nullptr, u.start_path) << uri;
    }
    uri_dissector u;
    EXPECT_FALSE(u.dissect_uri(nullptr));
}

TEST(UriDissector, RecognisesDottedAddresses)
{
    struct {
        char const* host;
        bool ip;
    } const cases[] = {
        {"0.0.0.0", true},      {"255.255.255.255", true}, {"1.2.3.4:80", true}, {"1.2.3.4/x", true},
        {"1.2.3.4]", false},    {"1.2.3", false},          {"1.2.3.4.5", false},  {"1.2.3.256", false},
        {"1.2.3.0004", false},  {"1..3.4", false},         {"a.b.c.d", false},    {"", false},
    };
    for (auto const& c : cases) {
        std::string text = c.host;
        EXPECT_EQ(c.ip, uri_dissector::is_ip(&text[0])) << c.host;
    }
    EXPECT_FALSE(uri_dissector::is_ip(nullptr));
}

TEST(UriDissector, ComposesSelectedComponents)
{
    std::string text = "https://me:secret@host.example:8443/a/b;p?q=1#f";
    uri_dissector u;
    ASSERT_TRUE(u.dissect_uri(&text[0]));
    struct {
        unsigned components;
        char const* expected;
    } const cases[] = {
        {uri_dissector::ALL, "https://me:secret@host.example:8443/a/b;p?q=1#f"},
        {uri_dissector::HOST | uri_dissector::PORT, "host.example:8443"},
        {uri_dissector::SCHEME | uri_dissector::HOST | uri_dissector::PATH, "https://host.example/a/b"},
        {uri_dissector::USER | uri_dissector::HOST, "me@host.example"},
        {uri_dissector::PATH | uri_dissector::QUERY | uri_dissector::FRAGMENT, "/a/b?q=1#f"},
        {0, ""},
    };
    for (auto const& c : cases) {
        char out[100];
        EXPECT_EQ(strlen(c.expected), u.compose(out, sizeof(out), c.components)) << c.expected;
        EXPECT_STREQ(c.expected, out);
    }
    char small[18];
    EXPECT_EQ(17u, u.compose(small, sizeof(small), uri_dissector::HOST | uri_dissector::PORT));
    EXPECT_EQ(0u, u.compose(small, 17, uri_dissector::HOST | uri_dissector::PORT));
    EXPECT_STREQ("", small);
    // No room at all, not even for the terminator: the buffer stays untouched.
    for (unsigned components : {0u, unsigned(uri_dissector::HOST)}) {
        char none[1] = {'x'};
        EXPECT_EQ(0u, u.compose(none, 0, components));
        EXPECT_EQ('x', none[0]);
    }
}

std::vector<std::string> args(void (*split)(char*, int, int&, char**), char const* text, int max)
{
    std::string copy = text;
    char* argv[8];
    int argc = -1;
    split(&copy[0], max, argc, argv);
    return std::vector<std::string>(argv, argv + argc);
}

TEST(UriDissector, SplitsPathAndQueryIntoArguments)
{
    using v = std::vector<std::string>;
    EXPECT_EQ((v{"a", "b", "c"}), args(uri_dissector::path_to_argv, "/a/b/c", 8));
    EXPECT_EQ((v{"a", "", "c"}), args(uri_dissector::path_to_argv, "a//c", 8));
    EXPECT_EQ((v{"a", "b/c"}), args(uri_dissector::path_to_argv, "/a/b/c", 2));
    EXPECT_EQ((v{}), args(uri_dissector::path_to_argv, "/", 8));
    EXPECT_EQ((v{}), args(uri_dissector::path_to_argv, "/a", 0));
    EXPECT_EQ((v{"x=1", "y=", "z"}), args(uri_dissector::querystring_to_argv, "x=1&y=&z", 8));
    EXPECT_EQ((v{}), args(uri_dissector::querystring_to_argv, "", 8));
}

}  // namespace

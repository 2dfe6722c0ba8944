#include "http/origin_list.h"

#include <gtest/gtest.h>

namespace {

bool Covers(OriginList const& list, char const* url)
{
    HTTPUrl parsed;
    return parsed.Parse(url) && list.Contains(parsed);
}

}  // namespace

TEST(OriginList, CoversOnlyTheOriginsItNames)
{
    OriginList list;
    ASSERT_TRUE(list.Add("https://localhost:8443/, https://Files.Example https://[::1]:9443"));
    struct {
        char const* url;
        bool covered;
    } const cases[] = {
        {"https://localhost:8443/", true},
        {"https://localhost:8443/a/b.txt?x=1#f", true},
        {"https://LOCALHOST:8443/a", true},
        {"HTTPS://localhost:8443/a", true},
        {"https://user:pw@localhost:8443/a", true},  // the same server, whoever asks
        {"https://files.example/x", true},
        {"https://files.example:443/x", true},
        {"https://[::1]:9443/x", true},
        // Another port, however it is spelt.
        {"https://localhost:84430/", false},
        {"https://localhost:844/", false},
        {"https://localhost/", false},
        {"https://files.example:8443/x", false},
        // Another host behind text that begins like a listed one.
        {"https://localhost:8443@evil/", false},
        {"https://localhost:8443.evil/", false},
        {"https://localhost.evil:8443/", false},
        {"https://evil/https://localhost:8443/", false},
        {"https://127.0.0.1:8443/", false},
        {"https://files.example.evil/x", false},
        {"https://[::1]:443/x", false},
        // Plain http has no certificate to leave unchecked.
        {"http://localhost:8443/", false},
    };
    for (auto const& test : cases) EXPECT_EQ(Covers(list, test.url), test.covered) << test.url;
}

TEST(OriginList, EntriesMustBeWholeHttpsOrigins)
{
    for (char const* bad : {"localhost:8443", "http://localhost:8443/", "https://localhost:8443/files/",
                            "https://localhost:8443/?x", "https://user@localhost:8443/", "https://a:b@localhost/",
                            "https://localhost:0/", "https://localhost:70000/", "https:///", "ftp://localhost/",
                            "https://localhost:8443/,nonsense"}) {
        OriginList list;
        EXPECT_FALSE(list.Add(bad)) << bad;
        EXPECT_TRUE(list.Empty()) << bad << ": nothing of a refused setting is taken";
    }
    OriginList list;
    EXPECT_TRUE(list.Add(nullptr));
    EXPECT_TRUE(list.Add(" , "));
    EXPECT_TRUE(list.Empty());
    EXPECT_FALSE(Covers(list, "https://localhost:8443/"));
}

// The platform's users file: what a line must hold, and finding users.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/webserver/users_file.h"

namespace {

// A stored hash in the format the parser accepts. Every line uses it unless a case passes its own.
std::string const hash =
    "pbkdf2-sha256$1000$000102030405060708090a0b0c0d0e0f$"
    "c914cc4f06cc6e8f46d157e3a1b5aa7abceebb17bb0444cd4c4ac16ca2ae9864";

// Builds one line: SIP name, display name, stored hash and app list, separated by tabs and ending
// in LF.
std::string Line(std::string const& sip, std::string const& dn, std::string const& apps, std::string const& stored = hash)
{
    return sip + "\t" + dn + "\t" + stored + "\t" + apps + "\n";
}

TEST(UsersFile, ReadsUsersSkippingCommentsAndBlankLines)
{
    UsersFile users;
    std::string error;
    // A comment line and a blank line come first. Bob's line ends in CR LF and has an empty app
    // list, so both line endings and an empty fourth field must be accepted.
    std::string text = "# demo users\n\n" + Line("alice", "Alice Ärger", "general,news~readonly") +
                       "bob\tBob\t" + hash + "\t\r\n";
    ASSERT_TRUE(users.Parse(text.c_str(), error)) << error;
    EXPECT_EQ(2u, users.Count());
    // Lookup ignores case, but sip keeps the spelling from the file.
    PlatformUser const* alice = users.Find("ALICE");
    ASSERT_NE(nullptr, alice);
    EXPECT_EQ("alice", alice->sip);
    EXPECT_EQ("Alice Ärger", alice->dn);
    // Apps are matched whole: news~readonly does not make news count.
    EXPECT_TRUE(alice->Uses("general"));
    EXPECT_TRUE(alice->Uses("news~readonly"));
    EXPECT_FALSE(alice->Uses("news"));
    PlatformUser const* bob = users.Find("bob");
    ASSERT_NE(nullptr, bob);
    EXPECT_TRUE(bob->apps.empty());
    EXPECT_EQ(hash, bob->hash);
    EXPECT_EQ(nullptr, users.Find("carol"));
}

TEST(UsersFile, RefusesLinesThatDoNotParse)
{
    // Each case is one bad line with the exact reason Parse must report. The last case holds 33
    // app names, more than are allowed.
    struct Case {
        std::string line;
        char const* reason;
    } const cases[] = {
        {"alice\tAlice\t" + hash + "\n", "four fields separated by tabs expected"},
        {"alice Alice " + hash + " general\n", "four fields separated by tabs expected"},
        {Line("", "Alice", "general"), "bad SIP name"},
        {Line("al ice", "Alice", "general"), "bad SIP name"},
        {Line("alice@example.com", "Alice", "general"), "bad SIP name"},
        {Line("<alice>", "Alice", "general"), "bad SIP name"},
        {Line(std::string(65, 'a'), "Alice", "general"), "bad SIP name"},
        {Line("alice", "", "general"), "bad display name"},
        {Line("alice", "Al\x01ice", "general"), "bad display name"},
        {Line("alice", "Alice", "general", "plain-password"), "bad password hash"},
        {Line("alice", "Alice", "gen eral"), "bad app name"},
        {Line("alice", "Alice", "general,"), "bad app name"},
        {Line("alice", "Alice", "general,\"news\""), "bad app name"},
        {Line("alice", "Alice", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,a1,b1,c1,d1,e1,f1,g1"),
         "too many apps"},
    };
    for (Case const& c : cases) {
        UsersFile users;
        std::string error;
        std::string text = Line("zed", "Zed", "") + c.line;
        EXPECT_FALSE(users.Parse(text.c_str(), error)) << c.line;
        EXPECT_EQ(std::string("line 2: ") + c.reason, error) << c.line;
        EXPECT_EQ(0u, users.Count()) << "a file with a bad line has no users";
    }
}

TEST(UsersFile, RefusesTheSameUserTwiceInAnyCase)
{
    UsersFile users;
    std::string error;
    // The second name differs only in case, and the error is reported at the line where it
    // repeats.
    std::string text = Line("alice", "Alice", "") + Line("Alice", "Alice again", "");
    EXPECT_FALSE(users.Parse(text.c_str(), error));
    EXPECT_EQ("line 2: SIP name given twice", error);
}

TEST(UsersFile, LoadsAFileAndNamesAMissingOne)
{
    // mkstemp replaces the XXXXXX in place, so path then names the created file.
    char path[] = "/tmp/users-file-test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_NE(-1, fd);
    std::string text = Line("alice", "Alice", "general");
    ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    UsersFile users;
    std::string error;
    EXPECT_TRUE(users.Load(path, error)) << error;
    EXPECT_EQ(1u, users.Count());
    // After unlink, the same Load fails and names the path, and the users loaded before are gone:
    // Count drops from 1 to 0.
    unlink(path);
    EXPECT_FALSE(users.Load(path, error));
    EXPECT_EQ(std::string("cannot read ") + path, error);
    EXPECT_EQ(0u, users.Count());
}

}  // namespace

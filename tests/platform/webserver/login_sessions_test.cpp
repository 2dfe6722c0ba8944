// Browser sessions of the platform's users.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/webserver/login_sessions.h"

namespace {

TEST(LoginSessions, ATokenNamesItsUserUntilItEnds)
{
    LoginSessions sessions;
    // Buffers hold tokenLength characters plus a terminator; the checks below show Create writes
    // tokenLength lower-case hex characters.
    char alice[LoginSessions::tokenLength + 1];
    char bob[LoginSessions::tokenLength + 1];
    ASSERT_TRUE(sessions.Create("alice", 100, alice));
    ASSERT_TRUE(sessions.Create("bob", 100, bob));
    EXPECT_EQ(LoginSessions::tokenLength, strlen(alice));
    EXPECT_EQ(strspn(alice, "0123456789abcdef"), strlen(alice));
    EXPECT_STRNE(alice, bob);
    // The second argument of Find is the current time, here one unit after creation.
    EXPECT_STREQ("alice", sessions.Find(alice, 101));
    EXPECT_STREQ("bob", sessions.Find(bob, 101));
    // Ending one session leaves the other one valid.
    sessions.End(alice);
    EXPECT_EQ(nullptr, sessions.Find(alice, 102));
    EXPECT_STREQ("bob", sessions.Find(bob, 102));
}

TEST(LoginSessions, WrongTokensFindNothing)
{
    LoginSessions sessions;
    char token[LoginSessions::tokenLength + 1];
    ASSERT_TRUE(sessions.Create("alice", 100, token));
    std::string changed = token;
    // Changes one character to another hex digit, so the wrong token keeps the right length and
    // alphabet.
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    // Empty, one character changed, one character too many and one too few: none may match, so
    // only the whole token finds its user.
    std::string cases[] = {"", changed, std::string(token) + "0", std::string(token).substr(1)};
    for (std::string const& wrong : cases) EXPECT_EQ(nullptr, sessions.Find(wrong.c_str(), 100)) << wrong;
    EXPECT_EQ(nullptr, sessions.Find(nullptr, 100));
    // Ending a token that is not in the table leaves the real session in place.
    sessions.End(changed.c_str());
    EXPECT_STREQ("alice", sessions.Find(token, 100));
}

TEST(LoginSessions, ExpireWhenIdleOrOld)
{
    LoginSessions sessions;
    char token[LoginSessions::tokenLength + 1];
    ASSERT_TRUE(sessions.Create("alice", 0, token));
    // Unused for more than idleLimit after creation at time 0, the session is gone and no longer
    // counted.
    EXPECT_EQ(nullptr, sessions.Find(token, LoginSessions::idleLimit + 1));
    EXPECT_EQ(0u, sessions.Count());

    ASSERT_TRUE(sessions.Create("alice", 0, token));
    long long now = 0;
    // Used now and then, it lives until its age limit.
    while (now + LoginSessions::idleLimit < LoginSessions::ageLimit) {
        // Steps of exactly idleLimit still find the session, so idleness counts from the last use
        // and reaching the limit itself is allowed.
        now += LoginSessions::idleLimit;
        EXPECT_STREQ("alice", sessions.Find(token, now));
    }
    // One unit past ageLimit after creation fails even though the last use was recent, so age
    // counts from Create.
    EXPECT_EQ(nullptr, sessions.Find(token, LoginSessions::ageLimit + 1));
}

TEST(LoginSessions, AFullTableEndsTheSessionUnusedLongest)
{
    // A table that holds two sessions.
    LoginSessions sessions(2);
    char first[LoginSessions::tokenLength + 1];
    char second[LoginSessions::tokenLength + 1];
    char third[LoginSessions::tokenLength + 1];
    ASSERT_TRUE(sessions.Create("a", 1, first));
    ASSERT_TRUE(sessions.Create("b", 2, second));
    // Using the first session at time 3 leaves the second, last used at 2, unused the longest.
    EXPECT_STREQ("a", sessions.Find(first, 3));
    // In the full table Create succeeds by ending the second session rather than refusing.
    ASSERT_TRUE(sessions.Create("c", 4, third));
    EXPECT_EQ(2u, sessions.Count());
    EXPECT_STREQ("a", sessions.Find(first, 5));
    EXPECT_EQ(nullptr, sessions.Find(second, 5));
    EXPECT_STREQ("c", sessions.Find(third, 5));
}

}  // namespace

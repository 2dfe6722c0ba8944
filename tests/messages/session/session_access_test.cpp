// What a session may reach: in each case a second user sends the request the
// first user sent and gets nothing of the first user's. Reads and live
// filters keep to the user's own topic and the topics of the apps the login
// named; requests that name a message by id act only on a message there;
// chats, groups, members and saved filters are the user's own; only an app
// object opens user sessions.

#include <string>

#include "session_fixture.h"

namespace {

class SessionAccessTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        // carol reads alice's topic; bob reads only his own.
        alice = Connect("alice");
        bob = Connect("bob");
        carol = Connect("carol", R"({"apps":[{"name":"alice@example.com"},{"name":"board~x"}]})");
        ASSERT_TRUE(alice && bob && carol);
    }

    Client* alice = nullptr;
    Client* bob = nullptr;
    Client* carol = nullptr;
};

// Lists of every kind: without topics, with an OR filter whose other terms
// would reach out of the scope, with a topic of another user, and pages,
// discussions and unread counts.
TEST_F(SessionAccessTest, ListsKeepToTheTopicsTheUserMayRead)
{
    std::string const first = std::to_string(Post(alice, R"("topic":"alice","text":"alice's","tags":["t"])"));
    Post(alice, R"("topic":"alice","text":"alice's reply","repliesTo":)" + first);
    std::string const discussion = Sql("SELECT adds_to FROM messages WHERE text = 'alice''s'");
    char const* const requests[] = {
        R"({"mt":"SetFilter","src":"a","count":10,"addsTo":-1})",
        R"({"mt":"SetFilter","src":"b","count":10,"addsTo":-1,"filter":{"op":"or","authors":["alice"],"tags":["t"],"notifies":[""]}})",
        R"({"mt":"SetFilter","src":"c","count":10,"addsTo":-1,"filter":{"topics":["alice"]}})",
        R"({"mt":"SetFilter","src":"d","count":10,"addsTo":-1,"filter":{"filters":[{"topics":["alice"]}]}})",
        R"({"mt":"GetMore","src":"none","count":10,"addsTo":-1})",
    };
    for (char const* request : requests) {
        EXPECT_EQ(3u, carol->Request(request).size()) << request;
        EXPECT_EQ(1u, bob->Request(request).size()) << request;
    }
    std::string const read = "{\"mt\":\"Discussion\",\"count\":10,\"discussion\":" + discussion + "}";
    EXPECT_EQ(2u, carol->Request(read).size());
    EXPECT_EQ(1u, bob->Request(read).size());
    std::string const count = R"({"mt":"SetUnreadFilter","src":"u","filter":{"op":"or","authors":["alice"]}})";
    EXPECT_EQ("2", carol->Ask(count)["count"]);
    EXPECT_EQ("0", bob->Ask(count)["count"]);
}

// Live updates: bob's lists and unread filters, made with the same requests
// as carol's, never hear of alice's posts.
TEST_F(SessionAccessTest, LiveUpdatesKeepToTheTopicsTheUserMayRead)
{
    for (Client* client : {bob, carol}) {
        client->Request(R"({"mt":"SetFilter","src":"all","count":1})");
        client->Request(R"({"mt":"SetFilter","src":"or","count":1,"filter":{"op":"or","authors":["alice"]}})");
        client->Ask(R"({"mt":"SetUnreadFilter","src":"u","filter":{"op":"or","authors":["alice"]}})");
    }
    Post(alice, R"("topic":"alice","text":"for the readers of alice")");
    for (int i = 0; i < 3; i++) EXPECT_NE("", carol->Next()["src"]);
    // Bob's own post comes to his lists; alice's would have come first.
    Post(bob, R"("topic":"bob","text":"bob's own")");
    Msg own = bob->Next();
    EXPECT_EQ("all", own["src"]);
    EXPECT_EQ("bob's own", own["msg.text"]);
    EXPECT_TRUE(bob->Idle());
}

// The requests that name a message by id answer bob as for a message that
// does not exist, and store nothing.
TEST_F(SessionAccessTest, RequestsByIdActOnlyOnMessagesTheUserMayRead)
{
    std::string const id = std::to_string(Post(alice, R"("topic":"alice","text":"alice's")"));
    Sql("INSERT INTO files (name, size, created, modified, folder) VALUES ('f.txt', 1, 0, 0, " + id + ")");
    EXPECT_EQ(id, carol->Ask("{\"mt\":\"Like\",\"id\":" + id + "}")["id"]);
    Msg read = bob->Ask("{\"mt\":\"SetRead\",\"id\":" + id + "}");
    EXPECT_FALSE(read.Has("id"));
    Msg like = bob->Ask("{\"mt\":\"Like\",\"id\":" + id + "}");
    EXPECT_FALSE(like.Has("id"));
    EXPECT_EQ(1u, bob->Request("{\"mt\":\"Likes\",\"id\":" + id + "}").size());
    EXPECT_EQ(0u, bob->Ask("{\"mt\":\"Attachments\",\"id\":" + id + "}").Count("files"));
    bob->Ask("{\"mt\":\"UnLike\",\"id\":" + id + "}");
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM message_read"));
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM message_likes"));

    EXPECT_EQ(id, carol->Ask("{\"mt\":\"SetRead\",\"id\":" + id + "}")["id"]);
    EXPECT_EQ(2u, carol->Request("{\"mt\":\"Likes\",\"id\":" + id + "}").size());
    EXPECT_EQ(1u, carol->Ask("{\"mt\":\"Attachments\",\"id\":" + id + "}").Count("files"));
}

// bob names alice's inbox and gets his own.
TEST_F(SessionAccessTest, ChatsAreTheUsersOwnWhateverTheRequestNames)
{
    Post(carol, R"("type":1,"topic":"alice","notify":["carol"],"text":"hi alice")");
    char const* const requests[] = {
        R"({"mt":"ReadChat","topic":"alice","sip":"carol","count":10})",
        R"({"mt":"ReadChats","topic":"alice","unread":false})",
    };
    for (char const* request : requests) EXPECT_EQ(1u, bob->Request(request).size()) << request;
    bob->Ask(R"({"mt":"DeleteChat","topic":"alice","sip":"carol"})");
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM messages"));
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM message_read"));
    for (char const* request : requests) EXPECT_EQ(2u, alice->Request(request).size()) << request;
}

// bob names alice as the user of groups and gets his own; alice's group and
// its members are out of his reach.
TEST_F(SessionAccessTest, GroupsAndMembersAreTheUsersOwn)
{
    Client* admin = Connect("dave", R"({"appobj":"messages-app"})");
    Client* other = Connect("erin", R"({"appobj":"messages-app"})");
    ASSERT_TRUE(admin && other);
    std::string const team = admin->Ask(R"({"mt":"WriteGroup","grp":"team","dn":"Team"})")["id"];
    ASSERT_NE("", team);
    EXPECT_EQ(2u, admin->Request(R"({"mt":"ReadGroups","user":"dave"})").size());
    EXPECT_EQ(1u, other->Request(R"({"mt":"ReadGroups","user":"dave"})").size());
    EXPECT_EQ(2u, admin->Request("{\"mt\":\"ReadMembers\",\"id\":" + team + "}").size());
    EXPECT_EQ(1u, other->Request("{\"mt\":\"ReadMembers\",\"id\":" + team + "}").size());

    other->Ask("{\"mt\":\"WriteMember\",\"grp\":" + team + ",\"member\":\"erin\",\"admin\":true}");
    EXPECT_FALSE(other->Ask("{\"mt\":\"WriteGroup\",\"id\":" + team + ",\"dn\":\"Mine\"}").Has("id"));
    other->Ask("{\"mt\":\"WriteGroup\",\"id\":" + team + "}");
    EXPECT_EQ("Team", Sql("SELECT dn FROM objects WHERE id = " + team));
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM members WHERE grp = " + team));

    std::string const own = other->Ask(R"({"mt":"WriteGroup","grp":"own","dn":"Own","user":"dave"})")["id"];
    EXPECT_EQ("erin", Sql("SELECT o.sip FROM members m JOIN objects o ON o.id = m.object WHERE m.grp = " + own));
}

// bob addresses alice's saved filter by its id and gets nothing, changes nothing.
TEST_F(SessionAccessTest, SavedFiltersAreTheUsersOwn)
{
    std::string const id = alice->Ask(R"({"mt":"AddFilter","filter":{"tags":["a"]},"text":"Alice's"})")["id"];
    ASSERT_NE("", id);
    bob->Ask(R"({"mt":"AddFilter","filter":{},"text":"Bob's"})");
    EXPECT_EQ(1u, bob->Request("{\"mt\":\"GetFilter\",\"id\":" + id + "}").size());
    EXPECT_EQ(2u, bob->Request(R"({"mt":"GetFilter","id":0})").size()) << "only bob's own";
    bob->Ask("{\"mt\":\"UpdateFilter\",\"id\":" + id + ",\"filter\":{},\"text\":\"Bob's now\"}");
    bob->Ask("{\"mt\":\"DelFilter\",\"id\":" + id + "}");
    std::vector<Msg> rows = alice->Request("{\"mt\":\"GetFilter\",\"id\":" + id + "}");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("Alice's", rows[0]["text"]);
}

// Only an app object records names for user sessions: an ordinary user
// cannot change anybody's display name.
TEST_F(SessionAccessTest, OnlyAnAppObjectRecordsNamesForUserSessions)
{
    Client* app = Connect("messages-app", R"({"appobj":"messages-app"})");
    ASSERT_NE(app, nullptr);
    bob->Ask(R"({"mt":"Session","session":1,"user":"alice","dn":"Bob was here"})");
    EXPECT_EQ("User alice", Sql("SELECT dn FROM objects WHERE sip = 'alice'"));
    app->Ask(R"({"mt":"Session","session":1,"user":"alice","dn":"Alice A."})");
    EXPECT_EQ("Alice A.", Sql("SELECT dn FROM objects WHERE sip = 'alice'"));
}

// The app names of the login count with their own domain cut off and cut at
// "~"; a name with another domain stays whole.
TEST_F(SessionAccessTest, TheAppsOfTheLoginNameTheTopicsTheUserMayRead)
{
    Client* dave = Connect("dave", R"({"apps":[{"name":"news@example.com"},{"name":"board~1"},)"
                                    R"({"name":"far@other.org"},{"id":"nameless"}]})");
    ASSERT_NE(dave, nullptr);
    for (char const* topic : {"news", "board", "board~1", "far@other.org", "far", "news@example.com"})
        Post(alice, std::string(R"("topic":")") + topic + R"(","text":")" + topic + "\"");
    std::vector<Msg> rows = dave->Request(R"({"mt":"SetFilter","src":"l","count":10})");
    std::string seen;
    for (size_t i = 0; i + 1 < rows.size(); i++) seen += rows[i]["msg.topic"] + " ";
    EXPECT_EQ("far@other.org board news ", seen);
    rows = dave->Request(R"({"mt":"SetFilter","src":"m","count":10,"filter":{"op":"or","topics":["news","far","."]}})");
    ASSERT_EQ(2u, rows.size()) << "a topic the user may not read selects nothing";
    EXPECT_EQ("news", rows[0]["msg.topic"]);
}

}  // namespace

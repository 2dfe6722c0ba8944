// The flow of requests on one session: one request at a time, rows before the
// result, rows paced by the client's confirmations, counts clamped, messages
// of no request ignored, and a websocket that closes while a task runs.

#include <string>

#include "session_fixture.h"

namespace {

class SessionFlowTest : public SessionTest {
protected:
    // `count` top-level messages in alice's topic, written directly.
    void Messages(unsigned count)
    {
        Sql("INSERT INTO objects (sip, dn) VALUES ('alice', 'Alice') ON CONFLICT (LOWER(sip)) DO NOTHING");
        Sql("WITH d AS (INSERT INTO discussions (topic) SELECT id FROM objects, generate_series(1, " +
            std::to_string(count) +
            ") WHERE sip = 'alice' RETURNING id) INSERT INTO messages (adds_to, author, text) SELECT d.id, o.id, "
            "'text ' || d.id FROM d, objects o WHERE o.sip = 'alice'");
    }
};

TEST_F(SessionFlowTest, RowsComeBeforeTheResultAndEachWaitsForTheConfirmationOfTheLast)
{
    Messages(3);
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    alice->Hold();
    alice->Send(R"({"mt":"SetFilter","src":"list","count":10,"filter":{"topics":["."]}})");
    for (unsigned row = 0; row < 3; row++) {
        Msg add = alice->Next();
        EXPECT_EQ("Add", add.Mt());
        EXPECT_EQ("list", add["src"]);
        EXPECT_EQ("true", add["initial"]) << add.Text();
        ASSERT_TRUE(harness->WaitFor([&] { return alice->held == 1; }));
        EXPECT_TRUE(alice->Idle()) << "the next row waits for the confirmation";
        alice->ConfirmHeld();
    }
    Msg result = alice->Next();
    EXPECT_EQ("SetFilterResult", result.Mt());
    EXPECT_EQ("list", result["src"]);
    alice->Confirm();
}

// The next request is not even read before the reply to the last one has
// been confirmed.
TEST_F(SessionFlowTest, OneRequestAtATime)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob");
    ASSERT_TRUE(alice && bob);
    alice->Hold();
    alice->Send(R"({"mt":"Post","src":"1","topic":"alice","text":"one"})");
    alice->Send(R"({"mt":"Post","src":"2","topic":"alice","text":"two"})");
    EXPECT_EQ("1", alice->Next()["src"]);
    // Bob's request runs on the same connection behind anything alice's
    // second post could have started.
    bob->Ask(R"({"mt":"Post","topic":"bob","text":"bob"})");
    EXPECT_TRUE(alice->Idle());
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM messages WHERE text IN ('one', 'two')"));
    alice->Confirm();
    EXPECT_EQ("2", alice->Next()["src"]);
    EXPECT_EQ("2", Sql("SELECT COUNT(*) FROM messages WHERE text IN ('one', 'two')"));
}

TEST_F(SessionFlowTest, MessagesOfNoRequestAreIgnored)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    alice->Send(R"({"mt":"NoSuchRequest","src":"x"})");
    alice->Send(R"({"mt":"PbxInfo","src":"y"})");
    alice->Send(R"({"mt":"SessionClose","src":"z","session":1})");
    Msg reply = alice->Ask(R"({"mt":"Post","src":"p","topic":"alice","text":"after"})");
    EXPECT_EQ("p", reply["src"]);
}

TEST_F(SessionFlowTest, CountsAreClampedToOneAndAThousand)
{
    Messages(1002);
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    struct Case {
        char const* count;
        size_t rows;
    };
    for (Case c : {Case{"0", 1}, Case{"-7", 1}, Case{"2", 2}, Case{"5000", 1000}}) {
        std::vector<Msg> replies =
            alice->Request(std::string(R"({"mt":"SetFilter","src":"l","count":)") + c.count + "}");
        EXPECT_EQ(c.rows + 1, replies.size()) << c.count;
    }
}

// A post whose websocket closes while it is stored: the message is stored,
// nothing is sent, and the others still see it live.
TEST_F(SessionFlowTest, APostStillFollowsUpWhenItsWebsocketClosedWhileItWasStored)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", R"({"apps":[{"name":"alice"}]})");
    ASSERT_TRUE(alice && bob);
    bob->Request(R"({"mt":"SetFilter","src":"all","count":10})");
    Sql("BEGIN; LOCK TABLE messages IN ACCESS EXCLUSIVE MODE");
    alice->Send(R"({"mt":"Post","src":"p","topic":"alice","text":"while closing"})");
    ASSERT_TRUE(SqlUntil("SELECT COUNT(*) FROM pg_locks WHERE NOT granted", "1")) << "the store waits for the lock";
    alice->Drop();
    Sql("COMMIT");
    Msg add = bob->Next();
    EXPECT_EQ("Add", add.Mt());
    EXPECT_EQ("true", add["update"]);
    EXPECT_EQ("while closing", add["msg.text"]);
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM messages WHERE text = 'while closing'"));
    EXPECT_TRUE(alice->Idle()) << "no reply on the closed websocket";
}

// A reply that waits only for its confirmation when the websocket closes:
// the session and its task go at once, and the follow-up still runs.
TEST_F(SessionFlowTest, AClosedSessionEndsATaskThatWaitsOnlyForASend)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", R"({"apps":[{"name":"alice"}]})");
    ASSERT_TRUE(alice && bob);
    bob->Request(R"({"mt":"SetFilter","src":"all","count":10})");
    alice->Hold();
    alice->Send(R"({"mt":"Post","src":"p","topic":"alice","text":"unconfirmed"})");
    EXPECT_EQ("PostResult", alice->Next().Mt());
    alice->Drop();
    EXPECT_EQ("unconfirmed", bob->Next()["msg.text"]);
}

// Rows of a closed session: the read ends with it and the connection is
// free for the others.
TEST_F(SessionFlowTest, AClosedSessionEndsItsRead)
{
    Messages(5);
    Client* alice = Connect("alice");
    Client* bob = Connect("bob");
    ASSERT_TRUE(alice && bob);
    alice->Hold();
    alice->Send(R"({"mt":"SetFilter","src":"list","count":10})");
    EXPECT_EQ("Add", alice->Next().Mt());
    alice->Drop();
    Msg reply = bob->Ask(R"({"mt":"Post","src":"after","topic":"bob","text":"still served"})");
    EXPECT_FALSE(reply.Has("error"));
    // The list may also hear of bob's post live, when the post's update
    // passes after the list was set.
    size_t rows = 0;
    for (Msg const& m : bob->Request(R"({"mt":"SetFilter","src":"mine","count":10})"))
        rows += m.Mt() == "Add" && !m.Has("update");
    EXPECT_EQ(1u, rows);
}

// The database goes while a post's reply waits for its confirmation: the
// follow-up finds no database to look the author's name up in, so its live
// update is dropped (and lets go of the post) instead of going out.
TEST_F(SessionFlowTest, AnUpdateWhoseAuthorLookupFailsIsDroppedAndReleased)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", R"({"apps":[{"name":"alice"}]})");
    ASSERT_TRUE(alice && bob);
    bob->Request(R"({"mt":"SetFilter","src":"all","count":1})");
    alice->Hold();
    alice->Send(R"({"mt":"Post","topic":"alice","text":"before the loss"})");
    EXPECT_EQ("PostResult", alice->Next().Mt());
    Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid()");
    // The instance closes every session when it loses its database.
    ASSERT_TRUE(harness->WaitFor([&] { return bob->closed; }));
    alice->Confirm();
    ASSERT_TRUE(harness->WaitFor([&] { return alice->closed; }));
    EXPECT_TRUE(bob->Idle()) << "no live update without the author's name";
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM messages"));
}

}  // namespace

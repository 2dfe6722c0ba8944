// Editing and deleting messages: only by the author, all in one transaction,
// and the removal of what nothing refers to any more.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/store/task_delete_message.h"
#include "messages/store/task_remove_unused_entities.h"
#include "messages/store/task_store_message.h"
#include "messages/store/task_update_message.h"
#include "statement_spy.h"
#include "store_fixture.h"

namespace {


// Notes where transactions begin and end among the statements.
class TransactionSpy : public StatementSpy {
public:
    // Forwards the database to StatementSpy, so every statement still reaches it while being
    // recorded.
    explicit TransactionSpy(IDatabase* database) : StatementSpy(database) {}
    // Records the begin before forwarding, so its place in statements matches the call order; a
    // null lock command still yields "BEGIN " with the trailing space, which the prefix count
    // below also matches.
    void BeginTransaction(UDatabase* user, char const* lockTableCmd) override
    {
        statements.push_back(std::string("BEGIN ") + (lockTableCmd ? lockTableCmd : ""));
        StatementSpy::BeginTransaction(user, lockTableCmd);
    }
    // The marker is appended before the real end runs, so the last entry of statements tells
    // whether the edit committed or rolled back.
    void EndTransaction(UDatabase* user, bool doRollback) override
    {
        statements.push_back(doRollback ? "ROLLBACK" : "COMMIT");
        StatementSpy::EndTransaction(user, doRollback);
    }
};

class ChangeMessageTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A fatal failure in the base set-up leaves no usable store, so people and the tag are not
        // added on top of it.
        if (HasFatalFailure()) return;
        AddPeople();
        AddTag("news");
    }

    // Uses EXPECT rather than ASSERT so a failed store still returns an id and the test goes on to
    // report later mismatches.
    unsigned long long Post(char const* author, std::vector<char const*> notify, std::vector<char const*> tags,
                            unsigned long long repliesTo = 0)
    {
        TaskStoreMessage store(Database(), nullptr, 0, repliesTo, author, alice, "first text");
        for (char const* name : notify) store.AddNotification(name);
        for (char const* tag : tags) store.AddTag(tag);
        EXPECT_TRUE(Run(store));
        return store.id;
    }
    // Takes the database as a parameter so a test can pass a TransactionSpy instead of the
    // fixture's own connection.
    bool Edit(IDatabase* database, unsigned long long id, char const* editor, char const* text,
              std::vector<char const*> notify, std::vector<char const*> tags)
    {
        TaskUpdateMessage edit(database, id, editor, text);
        for (char const* name : notify) edit.AddNotification(name);
        for (char const* tag : tags) edit.AddTag(tag);
        return Run(edit);
    }
    bool Delete(unsigned long long id, char const* user)
    {
        TaskDeleteMessage erase(Database(), id, user);
        return Run(erase);
    }
    // Orders the sips so the result can be compared as one fixed comma-separated string regardless
    // of insertion order.
    std::string Objects()
    {
        return Value("SELECT string_agg(sip, ',' ORDER BY sip) FROM objects");
    }
    // Returns the object's id as text so it can be spliced straight into the SQL of later queries
    // and expected rows.
    std::string Id(char const* sip) { return Value(std::string("SELECT id FROM objects WHERE sip = '") + sip + "'"); }
};

TEST_F(ChangeMessageTest, AuthorRewritesTextAndReferencesAndWhatTheyAloneUsedGoesInTheSameTransaction)
{
    // "kim" has never logged in: the store made a mere reference of her.
    unsigned long long id = Post(alice, {"kim@example.com", bob}, {"news", "weather"});
    // kim's display name is NULL, which is what makes her a mere reference that the clean-up may
    // remove once no message refers to her.
    ASSERT_EQ(kNull, Value("SELECT COALESCE(dn, '<NULL>') FROM objects WHERE sip = 'kim@example.com'"));

    // The spy wraps the real connection, so the edit runs for real while its transaction
    // boundaries are recorded.
    TransactionSpy spy(Database());
    ASSERT_TRUE(Edit(&spy, id, alice, "second text", {carol, "lee@example.com"}, {"news"}));

    EXPECT_EQ((Rows{{"second text", Id(alice)}}),
              Query("SELECT text, editor FROM messages WHERE id = " + std::to_string(id)));
    EXPECT_NE(kNull, Value("SELECT COALESCE(edited::text, '<NULL>') FROM messages WHERE id = " + std::to_string(id)));
    EXPECT_EQ("carol@example.com,lee@example.com", Notified(id));
    EXPECT_EQ("news", Tagged(id));
    // kim and "weather" went; bob stays (he has a display name).
    EXPECT_EQ("alice@example.com,bob@example.com,carol@example.com,lee@example.com", Objects());
    EXPECT_EQ("news", Value("SELECT string_agg(name, ',') FROM tags"));

    // One transaction, under the edit's locks, that holds the clean-up.
    ASSERT_FALSE(spy.statements.empty());
    // One lock command covers all four tables the edit and the clean-up touch, taken at the single
    // begin.
    EXPECT_EQ("BEGIN LOCK TABLE objects,tags,message_notifications,message_tags IN ACCESS EXCLUSIVE MODE",
              spy.statements.front());
    EXPECT_EQ("COMMIT", spy.statements.back());
    // Each compare result is a bool added as 0 or 1; for one begin, one "DELETE FROM objects" and
    // one "DELETE FROM tags", begins ends at 1 and cleanUps at 2.
    size_t begins = 0, cleanUps = 0;
    for (auto const& statement : spy.statements) {
        begins += statement.compare(0, 6, "BEGIN ") == 0;
        cleanUps += statement.compare(0, 19, "DELETE FROM objects") == 0;
        cleanUps += statement.compare(0, 16, "DELETE FROM tags") == 0;
    }
    EXPECT_EQ(1u, begins);
    EXPECT_EQ(2u, cleanUps);
}

TEST_F(ChangeMessageTest, EditWithEmptyListsRemovesAllReferences)
{
    unsigned long long id = Post(alice, {bob, carol}, {"news"});
    // A null text with empty lists is accepted: the text becomes NULL and every notification and
    // tag row is dropped.
    ASSERT_TRUE(Edit(Database(), id, alice, nullptr, {}, {}));
    EXPECT_EQ("", Notified(id));
    EXPECT_EQ("", Tagged(id));
    EXPECT_EQ(kNull, Value("SELECT COALESCE(text, '<NULL>') FROM messages WHERE id = " + std::to_string(id)));
    // Even "news", added in SetUp, goes, since no message tags it any more.
    EXPECT_EQ("0", Count("tags"));
}

TEST_F(ChangeMessageTest, OnlyTheAuthorExactlyAsStoredMayEditOrDelete)
{
    unsigned long long id = Post(alice, {"kim@example.com"}, {"weather"});
    struct Case {
        char const* what;
        unsigned long long id;
        char const* user;
    };
    // The case-sensitive name, the null user, an unknown id and id 0 must all be refused the same
    // way as another user.
    Case const cases[] = {
        {"another user", id, bob},
        {"the author's name in other letter case", id, "Alice@example.com"},
        {"no user", id, nullptr},
        {"a message that does not exist", id + 100, alice},
        {"message id 0", 0, alice},
    };
    // Snapshot taken before any attempt, so a refusal that ran the clean-up (which would drop kim)
    // shows up as a difference.
    std::string const objects = Objects();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Both edit and delete are tried on each case, and after each pair the message, its
        // references and the objects must be as posted.
        EXPECT_FALSE(Edit(Database(), c.id, c.user, "changed", {bob}, {}));
        EXPECT_FALSE(Delete(c.id, c.user));
        EXPECT_EQ((Rows{{"first text", kNull}}), Query("SELECT text, COALESCE(edited::text, '<NULL>') FROM messages "
                                                        "WHERE id = " +
                                                        std::to_string(id)));
        EXPECT_EQ("kim@example.com", Notified(id));
        EXPECT_EQ("weather", Tagged(id));
        EXPECT_EQ(objects, Objects());
    }
    // Every refusal let go of the connection and its locks.
    EXPECT_TRUE(Edit(Database(), id, alice, "changed", {}, {}));
}

// A tag too long for its column fails the rewrite of references on the
// server, after the text was changed and the old references were deleted.
TEST_F(ChangeMessageTest, AFailedStepLeavesNoPartialEdit)
{
    unsigned long long id = Post(alice, {bob}, {"news"});
    // 300 characters exceed the tag column, so the server rejects it only when the new references
    // are written.
    std::string const tooLong(300, 't');
    EXPECT_FALSE(Edit(Database(), id, alice, "changed", {carol}, {tooLong.c_str()}));
    // Text and editor are still as posted, so the earlier steps of the failed edit were rolled
    // back.
    EXPECT_EQ((Rows{{"first text", kNull}}),
              Query("SELECT text, COALESCE(editor::text, '<NULL>') FROM messages WHERE id = " + std::to_string(id)));
    EXPECT_EQ("bob@example.com", Notified(id));
    EXPECT_EQ("news", Tagged(id));
    // Succeeding right after the failure shows the rollback released the connection.
    EXPECT_TRUE(Edit(Database(), id, alice, "changed", {carol}, {"news"})) << "the connection is free again";
    EXPECT_EQ("carol@example.com", Notified(id));
}

TEST_F(ChangeMessageTest, DeleteTakesRepliesAndEveryRowReferringToThem)
{
    unsigned long long first = Post(alice, {bob}, {"news"});
    // The reply points at first, so deleting first must also take it and its rows.
    unsigned long long reply = Post(bob, {carol, "kim@example.com"}, {"weather"}, first);
    unsigned long long other = Post(carol, {bob}, {"news"});
    std::string const ids = std::to_string(first) + "," + std::to_string(reply);
    Query("INSERT INTO message_read (message, object) VALUES (" + std::to_string(first) + ", " + Id(bob) + "), (" +
          std::to_string(reply) + ", " + Id(alice) + ");"
          "INSERT INTO message_likes (message, object) VALUES (" + std::to_string(first) + ", " + Id(carol) + "), (" +
          std::to_string(reply) + ", " + Id(carol) + "), (" + std::to_string(other) + ", " + Id(alice) + ")");

    // bob wrote the reply but not first, so he may not delete the thread; all three messages
    // remain.
    EXPECT_FALSE(Delete(first, bob));
    EXPECT_EQ("3", Count("messages"));
    ASSERT_TRUE(Delete(first, alice));

    EXPECT_EQ((Rows{{std::to_string(other)}}), Query("SELECT id FROM messages"));
    for (char const* table : {"message_notifications", "message_tags", "message_read", "message_likes"})
        EXPECT_EQ("0", Count(std::string(table) + " WHERE message IN (" + ids + ")")) << table;
    // Only the like on other survives; the likes on first and reply went with them.
    EXPECT_EQ("1", Count("message_likes"));
    EXPECT_EQ("2", Count("discussions"));
    EXPECT_EQ("news", Value("SELECT string_agg(name, ',') FROM tags"));
    // kim, a mere reference used only by the deleted reply, is removed; the named people stay.
    EXPECT_EQ("alice@example.com,bob@example.com,carol@example.com", Objects());
}

// An object without a display name that a membership, a filter, a read mark
// or a like refers to, and a group without a display name, are no mere
// references: the clean-up after an edit or a delete keeps them, with their
// rows, and succeeds.
TEST_F(ChangeMessageTest, CleanUpKeepsEveryObjectSomeRowRefersToAndEveryGroup)
{
    unsigned long long kept = Post(carol, {}, {});
    // The two group objects and the four plain ones have no display name, so only the rows
    // inserted here make them worth keeping.
    Query("INSERT INTO objects (sip, grp) VALUES ('app?unnamed', TRUE), ('app?team', TRUE);"
          "INSERT INTO objects (sip) VALUES ('member@example.com'), ('owner@example.com'), ('reader@example.com'), "
          "('liker@example.com');"
          "INSERT INTO members (grp, object, admin) SELECT g.id, m.id, FALSE FROM objects g, objects m WHERE g.sip = "
          "'app?team' AND m.sip = 'member@example.com';"
          "INSERT INTO filters (object, filter, text) SELECT id, '{}', 'mine' FROM objects WHERE sip = "
          "'owner@example.com';"
          "INSERT INTO message_read (message, object) SELECT " +
          std::to_string(kept) +
          ", id FROM objects WHERE sip = 'reader@example.com';"
          "INSERT INTO message_likes (message, object) SELECT " +
          std::to_string(kept) + ", id FROM objects WHERE sip = 'liker@example.com'");
    // The expected list leaves out orphan, the one object that only the message refers to.
    std::string const everything = "alice@example.com,app?team,app?unnamed,bob@example.com,carol@example.com,"
                                   "liker@example.com,member@example.com,owner@example.com,reader@example.com";

    struct Case {
        char const* what;
        bool edit;
    };
    // Each case posts its own message with a fresh orphan, so edit and delete are checked against
    // the same starting state.
    for (Case c : {Case{"edit", true}, Case{"delete", false}}) {
        SCOPED_TRACE(c.what);
        unsigned long long id = Post(alice, {"orphan@example.com"}, {});
        ASSERT_EQ("1", Count("objects WHERE sip = 'orphan@example.com'"));
        // The edit drops all references, while the delete removes the message; either way orphan
        // becomes unreferenced.
        ASSERT_TRUE(c.edit ? Edit(Database(), id, alice, "x", {}, {}) : Delete(id, alice));
        EXPECT_EQ(everything, Objects()) << "only the mere reference goes";
        EXPECT_EQ("1", Count("members"));
        EXPECT_EQ("1", Count("filters"));
        EXPECT_EQ("1", Count("message_read"));
        EXPECT_EQ("1", Count("message_likes"));
    }
}

TEST_F(ChangeMessageTest, CleanUpFailsOnADatabaseThatIsNotThere)
{
    // A null database makes the clean-up task fail rather than run.
    TaskRemoveUnusedEntities none(nullptr);
    EXPECT_FALSE(Run(none));
}

}  // namespace

// Storing messages: the confident attempt, the fall-back to the careful one,
// the find-or-create lookup and the rewriting of a message's references.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database_switch.h"
#include "messages/store/entity_id.h"
#include "messages/store/task_store_message.h"
#include "messages/store/task_update_message_references.h"
#include "store_fixture.h"

namespace {

// Passes everything on, noting each transaction's lock statement ("" for none).
class LockSpy : public DatabaseSwitch {
public:
    // Every call is passed on to `database` unchanged, so the tasks under test run against the
    // loop's real connection while the spy only watches.
    explicit LockSpy(IDatabase* database) : DatabaseSwitch(database) {}
    // A null lock statement is recorded as "". The confident attempt's transaction then shows as
    // "", and the careful attempt's as its lock text. Each entry of `locks` stands for one
    // transaction begun, so its size counts the attempts.
    void BeginTransaction(UDatabase* user, char const* lockTableCmd) override
    {
        locks.push_back(lockTableCmd ? lockTableCmd : "");
        DatabaseSwitch::BeginTransaction(user, lockTableCmd);
    }
    std::vector<std::string> locks;
};

// Compared verbatim with what the careful attempt passes to BeginTransaction, so any change to
// that statement's text must be made here too.
char const* const carefulLock = "LOCK TABLE objects,tags IN ACCESS EXCLUSIVE MODE";

// The arguments of one TaskStoreMessage. The first four fields come first so that brace
// initialisation such as {author, topic, notify, tags} leaves type, repliesTo and text at their
// defaults.
struct Post {
    char const* author;
    char const* topic;
    std::vector<char const*> notify;
    std::vector<char const*> tags;
    // 0 leaves the discussion's type NULL, as DiscussionTypeIsStoredOrLeftNull checks.
    unsigned type = 0;
    // 0 stores no reply: replies_to stays NULL and a new discussion is made.
    unsigned long long repliesTo = 0;
    char const* text = "hello";
};

class StoreMessageTest : public StoreTest {
protected:
    // When the base setup failed fatally, no rows are inserted and the spy stays null, which
    // TearDown checks for.
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        alice = AddUser("alice@example.com");
        bob = AddUser("bob@example.com");
        carol = AddUser("carol@example.com");
        news = AddTag("news");
        AddTag("urgent");
        // Made after the fixture rows exist. It wraps the loop's database, so every Store below
        // goes through it.
        spy.reset(new LockSpy(Database()));
    }
    void TearDown() override
    {
        // The spy is destroyed on the loop thread, where the store tasks used it, and before the
        // base TearDown ends the loop.
        if (spy) loop->Call([this] { spy.reset(); });
        StoreTest::TearDown();
    }

    // Stores `post`; true when the store completed. The store's results stay
    // in `stored`.
    bool Store(Post const& post)
    {
        // Each Store replaces the previous task, so `stored` holds the results of the last store
        // only. "src" is the filter source that FilterSrc must hand back.
        stored.reset(new TaskStoreMessage(spy.get(), "src", post.type, post.repliesTo, post.author, post.topic,
                                          post.text));
        for (char const* name : post.notify) stored->AddNotification(name);
        for (char const* tag : post.tags) stored->AddTag(tag);
        // Cleared after the task is built, so `locks` holds only the transactions of this run.
        spy->locks.clear();
        return Run(*stored);
    }

    // These members hide the fixture's SIP name strings of the same names and hold row ids
    // instead; that is why the tests spell the addresses out.
    unsigned long long alice = 0, bob = 0, carol = 0, news = 0;
    std::unique_ptr<LockSpy> spy;
    std::unique_ptr<TaskStoreMessage> stored;
};

TEST_F(StoreMessageTest, KnownNamesAreStoredByTheConfidentAttemptAlone)
{
    ASSERT_TRUE(Store({"alice@example.com", "alice@example.com", {"bob@example.com", "CAROL@example.com"},
                       {"news", "urgent"}}));
    EXPECT_EQ(std::vector<std::string>{""}, spy->locks);
    EXPECT_EQ("3", Count("objects"));
    EXPECT_EQ("2", Count("tags"));
    ASSERT_NE(0u, stored->id);
    Rows message = Query("SELECT adds_to, replies_to, author, text FROM messages WHERE id = " +
                         std::to_string(stored->id));
    EXPECT_EQ((Rows{{std::to_string(stored->discussion), kNull, std::to_string(alice), "hello"}}), message);
    EXPECT_EQ((Rows{{std::to_string(alice), kNull}}),
              Query("SELECT topic, type FROM discussions WHERE id = " + std::to_string(stored->discussion)));
    EXPECT_EQ("bob@example.com,carol@example.com", Notified(stored->id));
    EXPECT_EQ("news,urgent", Tagged(stored->id));
    EXPECT_STREQ("src", stored->FilterSrc());
}

// Each case has exactly one unknown name. That forces a second transaction with the careful lock,
// and the new object must have a NULL dn.
TEST_F(StoreMessageTest, UnknownNamesAreCreatedByTheCarefulAttempt)
{
    struct Case {
        char const* what;
        Post post;
        char const* created;  // the object or tag that must exist afterwards
        char const* notified;
        char const* tagged;
    };
    Case const cases[] = {
        {"a notified user never seen", {"alice@example.com", "alice@example.com", {"dave@example.com"}, {}},
         "dave@example.com", "dave@example.com", ""},
        {"an unknown author", {"erin@example.com", "alice@example.com", {"bob@example.com"}, {"news"}},
         "erin@example.com", "bob@example.com", "news"},
        {"an unknown topic", {"alice@example.com", "frank@example.com", {}, {}}, "frank@example.com", "", ""},
        {"a new tag", {"alice@example.com", "alice@example.com", {}, {"sports"}}, nullptr, "", "sports"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string messages = Count("messages");
        ASSERT_TRUE(Store(c.post));
        EXPECT_EQ((std::vector<std::string>{"", carefulLock}), spy->locks);
        if (c.created) {
            // COALESCE turns a NULL dn into kNull's text, so any other dn fails the comparison.
            EXPECT_EQ(kNull, Value(std::string("SELECT COALESCE(dn, '") + kNull + "') FROM objects WHERE sip = '" +
                                   c.created + "'"));
        }
        // Exactly one more message: if the confident attempt's rows had survived its failure, this
        // count would be 2 higher.
        EXPECT_EQ(std::to_string(std::stoul(messages) + 1), Count("messages")) << "the confident rows were rolled back";
        EXPECT_EQ(c.notified, Notified(stored->id));
        EXPECT_EQ(c.tagged, Tagged(stored->id));
        EXPECT_EQ(std::to_string(stored->discussion),
                  Value("SELECT adds_to FROM messages WHERE id = " + std::to_string(stored->id)));
    }
}

// No tag matches "NEWS" exactly, so the careful attempt runs, but it links the existing "news" row
// instead of making a third tag.
TEST_F(StoreMessageTest, TagDifferingOnlyInCaseIsLinkedToTheExistingTag)
{
    ASSERT_TRUE(Store({"alice@example.com", "alice@example.com", {}, {"NEWS"}}));
    EXPECT_EQ((std::vector<std::string>{"", carefulLock}), spy->locks);
    EXPECT_EQ("2", Count("tags"));
    EXPECT_EQ(std::to_string(news), Value("SELECT tag FROM message_tags WHERE message = " + std::to_string(stored->id)));
}

// Repeated names, "" and nullptr are dropped, leaving one notification and one tag.
TEST_F(StoreMessageTest, DuplicateNamesAreStoredOnce)
{
    ASSERT_TRUE(Store({"alice@example.com",
                       "alice@example.com",
                       {"bob@example.com", "bob@example.com", "", nullptr},
                       {"news", "news", ""}}));
    EXPECT_EQ("1", Count("message_notifications"));
    EXPECT_EQ("1", Count("message_tags"));
    // Names differing in case are different names to the list, and both link the same user.
    ASSERT_TRUE(Store({"alice@example.com", "alice@example.com", {"bob@example.com", "BOB@example.com"}, {}}));
    EXPECT_EQ("2", Value("SELECT COUNT(*) FROM message_notifications WHERE message = " + std::to_string(stored->id)));
}

// Replying to `first` reuses its discussion whether one or two attempts were needed, so the
// discussions table keeps one row.
TEST_F(StoreMessageTest, ReplyJoinsTheDiscussionOfTheRepliedMessage)
{
    ASSERT_TRUE(Store({"alice@example.com", "alice@example.com", {}, {}}));
    unsigned long long first = stored->id, discussion = stored->discussion;
    struct Case {
        char const* what;
        Post post;
        size_t attempts;
    };
    Case const cases[] = {
        {"known names", {"bob@example.com", "carol@example.com", {}, {}, 0, first}, 1},
        {"an unknown notified user", {"bob@example.com", "carol@example.com", {"gina@example.com"}, {}, 0, first}, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Store(c.post));
        EXPECT_EQ(c.attempts, spy->locks.size());
        EXPECT_EQ(discussion, stored->discussion);
        EXPECT_EQ((Rows{{std::to_string(discussion), std::to_string(first)}}),
                  Query("SELECT adds_to, replies_to FROM messages WHERE id = " + std::to_string(stored->id)));
    }
    EXPECT_EQ("1", Count("discussions"));
}

// A reply to a missing message fails in both transactions. An empty topic fails the confident
// transaction and makes the careful attempt fail before it begins its own.
TEST_F(StoreMessageTest, FailsAfterBothAttempts)
{
    struct Case {
        char const* what;
        Post post;
        size_t transactions;  // the careful attempt without a topic fails before its own
    };
    Case const cases[] = {
        {"a reply to a missing message", {"alice@example.com", "alice@example.com", {}, {}, 0, 424242}, 2},
        {"no topic", {"alice@example.com", "", {}, {}}, 1},
    };
    for (auto const& c : cases) {
        EXPECT_FALSE(Store(c.post)) << c.what;
        EXPECT_EQ(c.transactions, spy->locks.size()) << c.what;
    }
    // Nothing of either failed store survives, not even created users: objects stays at the 3 of
    // SetUp.
    EXPECT_EQ("0", Count("messages"));
    EXPECT_EQ("0", Count("discussions"));
    EXPECT_EQ("3", Count("objects"));
    // The connection is free again.
    ASSERT_TRUE(Store({"alice@example.com", "alice@example.com", {}, {}}));
}

// Type 0 gives NULL and 1 gives "1". The unknown topics run the same check through the careful
// attempt.
TEST_F(StoreMessageTest, DiscussionTypeIsStoredOrLeftNull)
{
    struct Case {
        unsigned type;
        char const* topic;
        char const* stored;
    };
    Case const cases[] = {
        {0, "alice@example.com", kNull},
        {1, "alice@example.com", "1"},
        {0, "henry@example.com", kNull},  // careful
        {1, "ivan@example.com", "1"},     // careful
    };
    for (auto const& c : cases) {
        Post post{"alice@example.com", c.topic, {"bob@example.com"}, {}};
        post.type = c.type;
        ASSERT_TRUE(Store(post));
        EXPECT_EQ(c.stored, Value("SELECT type FROM discussions WHERE id = " + std::to_string(stored->discussion)))
            << c.type << " " << c.topic;
    }
}

// Lookups match names without regard to case and return the existing row with its stored spelling.
// A new name is stored as given; "" and null fail without a row.
TEST_F(StoreMessageTest, EntityLookupFindsWhateverTheCaseOrCreates)
{
    TaskGetObjectId objects(Database());
    TaskGetTagId tags(Database());
    struct Case {
        MessagesTaskGetEntityId* lookup;
        char const* value;
        bool completes;
        char const* stored;  // the row's name afterwards
    };
    Case const cases[] = {
        {&objects, "ALICE@example.com", true, "alice@example.com"},
        {&objects, "judy@Example.com", true, "judy@Example.com"},
        {&tags, "News", true, "news"},
        {&tags, "Fresh", true, "Fresh"},
        {&objects, "", false, nullptr},
        {&tags, nullptr, false, nullptr},
    };
    for (auto const& c : cases) {
        c.lookup->SetValue(c.value);
        EXPECT_EQ(c.completes, Run(*c.lookup)) << (c.value ? c.value : "null");
        if (!c.stored) continue;
        // The column to search is spliced together with its table, for example "tags WHERE name".
        std::string table = c.lookup == &objects ? "objects WHERE sip" : "tags WHERE name";
        EXPECT_EQ(std::to_string(c.lookup->GetId()), Value("SELECT id FROM " + table + " = '" + c.stored + "'"));
    }
}

// The rewrite replaces the lists: bob goes, carol and the new kim are linked, URGENT matches
// urgent, weather is created and news is dropped. Rewriting with empty lists then removes every
// link.
TEST_F(StoreMessageTest, ReferencesAreRewritten)
{
    ASSERT_TRUE(Store({"alice@example.com", "alice@example.com", {"bob@example.com"}, {"news", "urgent"}}));
    StringList notifies, tags;
    notifies.AddUnique("carol@example.com");
    notifies.AddUnique("kim@example.com");
    tags.AddUnique("URGENT");
    tags.AddUnique("weather");
    TaskUpdateMessageReferences update(Database(), stored->id, notifies, tags);
    ASSERT_TRUE(Run(update));
    EXPECT_EQ("carol@example.com,kim@example.com", Notified(stored->id));
    EXPECT_EQ("urgent,weather", Tagged(stored->id));
    EXPECT_EQ(kNull, Value("SELECT COALESCE(dn, '<NULL>') FROM objects WHERE sip = 'kim@example.com'"));

    StringList none;
    TaskUpdateMessageReferences clear(Database(), stored->id, none, none);
    ASSERT_TRUE(Run(clear));
    EXPECT_EQ("", Notified(stored->id));
    EXPECT_EQ("", Tagged(stored->id));
}

}  // namespace

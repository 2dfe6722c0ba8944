// Chats: reading one (and marking what was read), listing the partners, and
// deleting the owner's copy.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "messages/store/task_delete_chat.h"
#include "messages/store/task_read_chat.h"
#include "messages/store/task_read_chats.h"
#include "messages/store/task_store_message.h"
#include "statement_spy.h"
#include "store_fixture.h"

namespace {

// Tests the chat tasks against a database prepared by StoreTest: TaskReadChat hands out a chat's
// rows newest first and writes read marks, TaskReadChats lists a user's partners, and DeleteChat
// removes messages. Helpers store messages either through TaskStoreMessage or by bulk SQL, and
// then query message_read to see which marks a read left behind. Some tests wrap the database in a
// StatementSpy to count the mark statements and to see when they were sent. Cases inside one test
// share the database, so a later case sees the marks an earlier one wrote unless the test deletes
// them first.
char const* const tom = "tom@example.com";
char const* const sam = "sam@example.com";
char const* const uma = "uma@example.com";
char const* const team = "app?team";

struct ChatRow {
    unsigned long long id, time;
    std::string author, dn, text, attached;
};

class ChatsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        AddUser(tom);
        AddUser(sam);
        AddUser(uma);
        // team is not added as a user but as a group object named 'Team', so partner listings
        // report it with the group flag set.
        Query(std::string("INSERT INTO objects (sip, dn, grp) VALUES ('") + team + "', 'Team', TRUE)");
    }

    // A chat message in the inbox of `topic` that notifies `partner`.
    unsigned long long Chat(char const* topic, char const* author, char const* partner, unsigned long long time)
    {
        // The text records the time, as in "at 100", and the read test compares rows against it.
        TaskStoreMessage store(Database(), nullptr, 1, 0, author, topic, ("at " + std::to_string(time)).c_str());
        store.AddNotification(partner);
        EXPECT_TRUE(Run(store));
        // The stored time is overwritten afterwards, so each test sets the order of rows itself
        // instead of relying on when the store ran.
        Query("UPDATE messages SET time = " + std::to_string(time) + " WHERE id = " + std::to_string(store.id));
        return store.id;
    }
    // `n` chat messages from `author` in the inbox of `topic`, at times 1..n.
    void Chats(char const* topic, char const* author, unsigned n)
    {
        // Each call adds a new discussion of type 1 for topic and attaches the messages to the
        // discussion with the highest id. Every bulk message notifies its own author, so the
        // author is also the chat partner. The NOT EXISTS guard keeps bulk messages from an
        // earlier call from getting a second notification.
        Query(std::string("INSERT INTO discussions (topic, type) SELECT id, 1 FROM objects WHERE sip = '") + topic +
              "';"
              "INSERT INTO messages (adds_to, author, text, time) SELECT (SELECT MAX(id) FROM discussions), "
              "(SELECT id FROM objects WHERE sip = '" +
              author + "'), 'bulk', i FROM generate_series(1, " + std::to_string(n) +
              ") i;"
              "INSERT INTO message_notifications (message, object) SELECT id, (SELECT id FROM objects WHERE sip = '" +
              author + "') FROM messages WHERE text = 'bulk' AND NOT EXISTS (SELECT 1 FROM message_notifications n "
                       "WHERE n.message = messages.id)");
    }
    // Writes a read mark directly, as another session of reader would, without going through any
    // task.
    void MarkRead(unsigned long long message, char const* reader)
    {
        Query("INSERT INTO message_read (message, object) SELECT " + std::to_string(message) +
              ", id FROM objects WHERE sip = '" + reader + "'");
    }
    // The messages `reader` has marked read, ascending.
    std::vector<unsigned long long> ReadBy(char const* reader)
    {
        std::vector<unsigned long long> ids;
        for (auto const& row : Query(std::string("SELECT r.message FROM message_read r JOIN objects o ON o.id = "
                                                 "r.object WHERE o.sip = '") +
                                     reader + "' ORDER BY r.message"))
            ids.push_back(std::stoull(row[0]));
        return ids;
    }
    // Runs the read with a per-row callback that copies each row and calls Next to ask for the
    // following one. Every row must echo the usersession 7 and key 9 that the tests pass to the
    // constructor.
    bool ReadChat(TaskReadChat& read, std::vector<ChatRow>& rows)
    {
        return Run(read, [&](ITask*) {
            ChatRow row;
            char const *author, *dn, *text, *attached;
            unsigned long long usersession, key;
            read.Get(row.id, author, dn, text, row.time, attached, usersession, key);
            EXPECT_EQ(7u, usersession);
            EXPECT_EQ(9u, key);
            row.author = author;
            row.dn = dn ? dn : kNull;
            row.text = text ? text : kNull;
            row.attached = attached ? attached : kNull;
            rows.push_back(row);
            read.Next();
        });
    }
    static std::vector<unsigned long long> Ids(std::vector<ChatRow> const& rows)
    {
        std::vector<unsigned long long> ids;
        for (auto const& row : rows) ids.push_back(row.id);
        return ids;
    }
};

TEST_F(ChatsTest, ReadingAChatMarksOnlyTheRowsDeliveredThatNobodyHadRead)
{
    // Tom's chat with sam holds m1 to m4 at times 100 to 400, where m2 is tom's own message and m3
    // is marked read by tom below.
    unsigned long long m1 = Chat(tom, sam, sam, 100);
    unsigned long long m2 = Chat(tom, tom, sam, 200);
    unsigned long long m3 = Chat(tom, sam, sam, 300);
    unsigned long long m4 = Chat(tom, sam, sam, 400);
    Chat(tom, uma, uma, 350);  // another partner
    Chat(sam, sam, tom, 500);  // the partner's own inbox
    MarkRead(m3, tom);
    // Only m1 gets an attachment, which is checked at the end through rows[3], the oldest row.
    Query("UPDATE messages SET attached = '1/a.txt' WHERE id = " + std::to_string(m1));

    struct Case {
        char const* what;
        unsigned long long older;
        unsigned count;
        std::vector<unsigned long long> rows;
        std::vector<unsigned long long> marked;  // by tom afterwards
    };
    // The cases run in order on the same data. The first marks m4, and the second reads below time
    // 300 and marks m1 and m2, so the third returns all four rows but has nothing left to mark.
    // Uma's message at 350 never appears because its partner is uma.
    Case const cases[] = {
        {"the newest only", 0, 1, {m4}, {m3, m4}},
        {"older than m3", 300, 0, {m2, m1}, {m1, m2, m3, m4}},
        {"all again: nothing left to mark", 0, 0, {m4, m3, m2, m1}, {m1, m2, m3, m4}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The owner is given in capitals and still matches tom, whose marks ReadBy finds under the
        // lower-case sip.
        TaskReadChat read(Database(), "TOM@example.com", sam, c.older, false, c.count, 7, 9);
        std::vector<ChatRow> rows;
        ASSERT_TRUE(ReadChat(read, rows));
        EXPECT_EQ(c.rows, Ids(rows));
        EXPECT_EQ(c.marked, ReadBy(tom));
    }
    EXPECT_EQ(std::vector<unsigned long long>{}, ReadBy(sam));

    TaskReadChat read(Database(), tom, sam, 0, false, 0, 7, 9);
    std::vector<ChatRow> rows;
    ASSERT_TRUE(ReadChat(read, rows));
    // Rows come newest first, so rows[3] is m1 at time 100 and rows[2] is m2, which has no
    // attachment.
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ(sam, rows[3].author);
    EXPECT_EQ("User sam@example.com", rows[3].dn);
    EXPECT_EQ("at 100", rows[3].text);
    EXPECT_EQ(100u, rows[3].time);
    EXPECT_EQ("1/a.txt", rows[3].attached);
    EXPECT_EQ(kNull, rows[2].attached);
}

TEST_F(ChatsTest, ACountOfZeroReadsTwenty)
{
    // The chat holds 25 messages at times 1 to 25. A count of 0 stops after 20 rows, and the first
    // of them is the newest, at time 25.
    Chats(tom, sam, 25);
    TaskReadChat read(Database(), tom, sam, 0, false, 0, 7, 9);
    std::vector<ChatRow> rows;
    ASSERT_TRUE(ReadChat(read, rows));
    EXPECT_EQ(20u, rows.size());
    EXPECT_EQ(25u, rows.front().time);
}

TEST_F(ChatsTest, WithoutRowsOnlyThePartnersUnreadMessagesAreMarked)
{
    unsigned long long m1 = Chat(tom, sam, sam, 100);
    Chat(tom, tom, sam, 200);
    unsigned long long m3 = Chat(tom, sam, sam, 300);
    unsigned long long m4 = Chat(tom, sam, sam, 400);
    MarkRead(m4, tom);
    struct Case {
        unsigned count;
        std::vector<unsigned long long> marked;
    };
    // The cases depend on their order. Count 1 marks only m3, the newest unread message from sam,
    // because m4 is marked already; count 0 then adds m1. m2, written by tom himself, is never
    // marked when no rows are handed out.
    for (Case c : {Case{1, {m3, m4}}, Case{0, {m1, m3, m4}}}) {
        // The fixture fails the test on any row handed to the user.
        TaskReadChat read(Database(), tom, "Sam@example.com", 0, true, c.count, 7, 9);
        ASSERT_TRUE(Run(read));
        EXPECT_EQ(c.marked, ReadBy(tom)) << c.count;
    }
}

// More unread rows than one statement of read marks holds: the marks go out
// in batches while the rows stream, and every row is marked.
TEST_F(ChatsTest, MoreThanAHundredUnreadRowsAreAllMarked)
{
    Chats(tom, sam, 150);
    struct Case {
        bool noind;
        unsigned count;
    };
    // Both counts are above the 150 messages, so every row is read, and the 150 marks must still
    // go out in exactly two statements.
    for (Case c : {Case{false, 200}, Case{true, 250}}) {
        SCOPED_TRACE(c.noind ? "without rows" : "with rows");
        // Marks are cleared so that each case starts with all 150 messages unread.
        Query("DELETE FROM message_read");
        StatementSpy spy(Database());
        TaskReadChat read(&spy, tom, sam, 0, c.noind, c.count, 7, 9);
        size_t rows = 0, sentBy101 = 0;
        auto marks = [&] {
            size_t n = 0;
            // 24 is the length of "INSERT INTO message_read", so only statements that write read
            // marks are counted.
            for (auto const& s : spy.statements) n += s.compare(0, 24, "INSERT INTO message_read") == 0;
            return n;
        };
        auto row = [&](ITask*) {
            unsigned long long id, time, usersession, key;
            char const *author, *dn, *text, *attached;
            read.Get(id, author, dn, text, time, attached, usersession, key);
            // When the 101st row arrives, one mark statement must already have been sent, which
            // shows that marking does not wait for the end of the stream.
            if (++rows == 101) sentBy101 = marks();
            read.Next();
        };
        ASSERT_TRUE(c.noind ? Run(read) : Run(read, row));
        EXPECT_EQ(c.noind ? 0u : 150u, rows);
        EXPECT_EQ("150", Value("SELECT COUNT(*) FROM message_read"));
        EXPECT_EQ(2u, marks());
        if (!c.noind) {
            EXPECT_EQ(1u, sentBy101) << "the first hundred went out while the rows streamed";
        }
    }
}

// A mark that exists already is no failure and keeps no other mark from
// being written: a message that notifies the partner twice ("sam" and "Sam")
// comes in two rows, which a batch boundary may part, and the owner's other
// session may mark a message read while this read is going on.
TEST_F(ChatsTest, MarksThatExistAlreadyFailNothing)
{
    Chats(tom, sam, 150);
    // Copying every notification doubles them, so each of the 150 messages notifies sam twice, and
    // a read hands out 300 rows.
    Query("INSERT INTO message_notifications (message, object) SELECT message, object FROM message_notifications");
    struct Case {
        char const* what;
        bool noind;
        bool markMeanwhile;
    };
    for (Case c : {Case{"rows, each twice", false, false}, Case{"no rows, each twice", true, false},
                   Case{"rows, one marked meanwhile", false, true}}) {
        SCOPED_TRACE(c.what);
        Query("DELETE FROM message_read");
        TaskReadChat read(Database(), tom, sam, 0, c.noind, 300, 7, 9);
        size_t rows = 0;
        auto row = [&](ITask*) {
            unsigned long long id, time, usersession, key;
            char const *author, *dn, *text, *attached;
            read.Get(id, author, dn, text, time, attached, usersession, key);
            // In the third case the first delivered message is marked from outside while the read
            // runs, so one of the read's own marks already exists when it is written.
            if (++rows == 1 && c.markMeanwhile) MarkRead(id, tom);
            read.Next();
        };
        EXPECT_TRUE(c.noind ? Run(read) : Run(read, row));
        EXPECT_EQ(c.noind ? 0u : 300u, rows);
        EXPECT_EQ("150", Value("SELECT COUNT(*) FROM message_read"));
    }
}

// Reads 200 rows of a chat and drops the read after `rows` of them, as a
// session does when its client goes away.
class DroppedRead : public ITask, public UTask {
public:
    // rows counts down the rows still to take before the read is dropped; in the test it is 120 of
    // the 150 stored.
    DroppedRead(IDatabase* database, unsigned rows)
        : read(new TaskReadChat(database, tom, sam, 0, false, 200, 0, 0)), rows(rows)
    {
    }
    // Starts the inner read with this object as its user, so each row arrives at TaskProgress.
    void Start(UTask* user) override
    {
        this->user = user;
        read->Start(this);
    }
    void TaskProgress(ITask*, unsigned) override
    {
        unsigned long long id, time, usersession, key;
        char const *author, *dn, *text, *attached;
        read->Get(id, author, dn, text, time, attached, usersession, key);
        // After the last wanted row the inner read is destroyed while rows are still pending, and
        // this task completes in its place.
        if (--rows) return read->Next();
        read.reset();
        Complete();
    }
    // The read must never reach its own end or fail, because it is destroyed before that can
    // happen.
    void TaskComplete(ITask*) override { ADD_FAILURE() << "the read ended by itself"; }
    void TaskFailed(ITask*) override { ADD_FAILURE() << "the read failed"; }

private:
    std::unique_ptr<TaskReadChat> read;
    unsigned rows;
};

TEST_F(ChatsTest, MarksSentBeforeTheReadIsDroppedAreWritten)
{
    Chats(tom, sam, 150);
    // Dropping at row 120 comes after the first mark statement, sent by row 101, but before the
    // marks for the later rows, hence the 100 marks expected below.
    DroppedRead dropped(Database(), 120);
    ASSERT_TRUE(Run(dropped));
    // Queued behind the marks, so it runs after them.
    TaskReadChats after(Database(), tom, false);
    ASSERT_TRUE(Run(after, [&](ITask*) { after.Next(); }));
    EXPECT_EQ("100", Value("SELECT COUNT(*) FROM message_read"));
}

TEST_F(ChatsTest, PartnersAreListedLatestFirstWithAllOrUnreadCounts)
{
    Chat(tom, sam, sam, 100);
    Chat(tom, tom, sam, 200);
    MarkRead(Chat(tom, sam, sam, 300), tom);
    Chat(tom, uma, team, 250);
    MarkRead(Chat(tom, uma, uma, 50), tom);
    Chat(sam, sam, uma, 900);  // another inbox

    struct Case {
        bool unread;
        Rows rows;  // sip, dn, grp, time, count
    };
    // With all counts, sam has three messages with the latest at 300, team has one at 250 and uma
    // one at 50, listed latest first. Unread counts leave out what tom read and what tom wrote, so
    // sam keeps only the message at 100, uma drops out, and team comes first.
    Case const cases[] = {
        {false,
         {{sam, "User sam@example.com", "0", "300", "3"},
          {team, "Team", "1", "250", "1"},
          {uma, "User uma@example.com", "0", "50", "1"}}},
        {true, {{team, "Team", "1", "250", "1"}, {sam, "User sam@example.com", "0", "100", "1"}}},
    };
    for (auto const& c : cases) {
        TaskReadChats read(Database(), "Tom@example.com", c.unread);
        Rows rows;
        ASSERT_TRUE(Run(read, [&](ITask*) {
            char const *sip, *dn;
            bool grp;
            unsigned long long time;
            unsigned count;
            read.Get(sip, dn, grp, time, count);
            rows.push_back({sip, dn ? dn : kNull, grp ? "1" : "0", std::to_string(time), std::to_string(count)});
            read.Next();
        }));
        EXPECT_EQ(c.rows, rows) << c.unread;
    }
}

// Runs a DeleteChat, which reports to its owner, as a task of the fixture.
class DeleteChatRun : public ITask {
public:
    // DeleteChat is built with this object and Done as its callback, so the outcome of the
    // deletion comes back through Done.
    DeleteChatRun(IDatabase* database, char const* topic, char const* sip)
        : chat(this, &DeleteChatRun::Done, database, topic, sip)
    {
    }
    void Start(UTask* user) override
    {
        this->user = user;
        chat.Start();
    }
    // Checks that the callback refers to this run's own deletion, then turns its failed flag into
    // the fixture's failure or completion.
    void Done(TaskDeleteChat* task)
    {
        EXPECT_EQ(&chat, task);
        if (task->failed)
            Failed();
        else
            Complete();
    }

private:
    DeleteChat<DeleteChatRun> chat;
};

TEST_F(ChatsTest, DeletingAChatRemovesOnlyTheOwnersCopy)
{
    Chat(tom, sam, sam, 100);
    Chat(tom, tom, sam, 200);
    // Tom's chat with uma and sam's inbox, whose messages involve tom, must both survive the
    // deletion of tom's chat with sam.
    unsigned long long other = Chat(tom, uma, uma, 300);
    unsigned long long s1 = Chat(sam, sam, tom, 100);
    unsigned long long s2 = Chat(sam, tom, tom, 200);
    std::string discussions = Value("SELECT COUNT(*) FROM discussions");

    DeleteChatRun erase(Database(), "TOM@example.com", "Sam@example.com");
    ASSERT_TRUE(Run(erase));
    EXPECT_EQ((Rows{{std::to_string(other)}, {std::to_string(s1)}, {std::to_string(s2)}}),
              Query("SELECT id FROM messages ORDER BY id"));
    // Deleting removes messages only, and the number of discussions stays as it was.
    EXPECT_EQ(discussions, Value("SELECT COUNT(*) FROM discussions"));
}

}  // namespace

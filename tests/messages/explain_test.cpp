// Every statement of the store, planned on a filled database, finds its rows
// through indexes: none reads a large table whole, except where the statement
// itself asks about the whole table.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "messages/message_filter.h"
#include "messages/task_read_message.h"
#include "messages/task_read_notifications.h"
#include "messages/task_read_tags.h"
#include "messages/task_store_message.h"
#include "messages/task_unread_count.h"
#include "messages/task_update_message_references.h"
#include "read_support.h"
#include "statement_spy.h"
#include "store_fixture.h"

namespace {

unsigned long long const allMessages = ~0ULL;

char const* const largeTables[] = {
    "messages", "message_notifications", "message_tags", "message_read", "message_likes", "discussions",
    "objects",  "members",               "filters",      "files_buffer", "files_buffer_data",
};

class ExplainTest : public StoreTest {
protected:
    // 2,000 users, 200 tags, 5,000 discussions (every tenth a chat) with
    // 50,000 messages, each message with a notification and a tag, and read
    // marks, likes, groups, filters and file buffers to match.
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        Query("INSERT INTO objects (sip, dn) SELECT 'user' || i || '@example.com', 'User ' || i FROM "
              "generate_series(1, 2000) i;"
              "INSERT INTO tags (name) SELECT 'tag' || i FROM generate_series(1, 200) i;"
              "INSERT INTO discussions (topic, type) SELECT 1 + i % 2000, CASE WHEN i % 10 = 0 THEN 1 END FROM "
              "generate_series(1, 5000) i;"
              "INSERT INTO messages (adds_to, author, text, time) SELECT d, 1 + d * 7 % 2000, 'first', 1000 + d FROM "
              "generate_series(1, 5000) d;"
              "INSERT INTO messages (adds_to, replies_to, author, text, time) SELECT 1 + i % 5000, 1 + i % 5000, "
              "1 + i * 13 % 2000, 'reply', 10000 + i FROM generate_series(1, 45000) i;"
              "INSERT INTO message_notifications (message, object) SELECT i, 1 + i * 17 % 2000 FROM "
              "generate_series(1, 50000) i;"
              "INSERT INTO message_tags (message, tag) SELECT i, 1 + i % 200 FROM generate_series(1, 50000) i;"
              "INSERT INTO message_read (message, object) SELECT i, 1 + i * 31 % 2000 FROM generate_series(1, 50000) i;"
              "INSERT INTO message_likes (message, object) SELECT i * 2, 1 + i % 2000 FROM generate_series(1, 20000) i;"
              "INSERT INTO objects (sip, dn, grp) SELECT 'app?group' || i, 'Group ' || i, TRUE FROM "
              "generate_series(1, 200) i;"
              "INSERT INTO members (grp, object, admin) SELECT 2001 + i % 200, 1 + i % 2000, i < 200 FROM "
              "generate_series(1, 6000) i;"
              "INSERT INTO filters (object, filter, text) SELECT 1 + i % 2000, '{}', 'view' FROM "
              "generate_series(1, 6000) i;"
              "INSERT INTO files_buffer (key, name) SELECT 'key' || i, 'file' || i FROM generate_series(1, 2000) i;"
              "INSERT INTO files_buffer_data (file, data) SELECT 1 + i % 2000, '\\x00' FROM "
              "generate_series(1, 20000) i;"
              "ANALYZE");
    }

    // The plan of `statement` when it reads a large table whole although
    // sequential scans are made as dear as the planner can make them, that is
    // when no index serves the statement; "" otherwise.
    std::string WholeTableReads(std::string const& statement)
    {
        Query("SET enable_seqscan = off");
        Rows plan = Query("EXPLAIN " + statement);
        std::string text;
        bool whole = false;
        std::regex const seqScan("Seq Scan on (\\w+)");
        for (auto const& line : plan) {
            text += line[0] + "\n";
            std::smatch match;
            if (!std::regex_search(line[0], match, seqScan)) continue;
            for (char const* table : largeTables) whole = whole || match[1] == table;
        }
        return whole ? statement + "\n" + text : "";
    }
};

TEST_F(ExplainTest, StoreAndReadStatementsUseIndexes)
{
    StatementSpy spy(Database());
    char const* user = "User7@example.com";
    // The confident and the careful store, a reply, and a rewrite of references.
    TaskStoreMessage confident(&spy, nullptr, 0, 0, "user5@example.com", "user6@example.com", "x");
    confident.AddNotification("user8@example.com");
    confident.AddTag("tag3");
    ASSERT_TRUE(Run(confident));
    TaskStoreMessage careful(&spy, nullptr, 1, 0, "user5@example.com", "user6@example.com", "x");
    careful.AddNotification("new@example.com");
    careful.AddTag("newtag");
    ASSERT_TRUE(Run(careful));
    TaskStoreMessage reply(&spy, nullptr, 0, 77, "user5@example.com", "user6@example.com", "x");
    ASSERT_TRUE(Run(reply));
    StringList names;
    names.AddUnique("user9@example.com");
    TaskUpdateMessageReferences references(&spy, 77, names, names);
    ASSERT_TRUE(Run(references));

    // Lists: a topic's top-level messages, a discussion's replies, a page of
    // each, and every message by author, tag, notification or like.
    MessageFilter topic(MessageFilter::AND);
    topic.AddTopic("user7@example.com");
    MessageFilter author(MessageFilter::AND), tag(MessageFilter::AND), notify(MessageFilter::OR);
    author.AddAuthor("user7@example.com");
    tag.AddTag("tag7");
    notify.AddNotification("user7@example.com");
    notify.AddNotification("");
    TaskReadMessages lists[] = {
        {&spy, 20, 0, false, false, user, &topic, 0, 0},
        {&spy, 20, 0, false, false, user, &topic, 20000, 7},
        {&spy, 20, 7, true, false, user, nullptr, 0, 0},
        {&spy, 20, 7, true, false, user, nullptr, 20000, 7},
        {&spy, 20, allMessages, false, false, user, &author, 0, 0},
        {&spy, 20, allMessages, false, false, user, &tag, 0, 0},
        {&spy, 20, allMessages, false, true, user, &notify, 0, 0},
        {&spy, 20, 0, true, false, user, nullptr, 0, 0},
    };
    for (auto& list : lists) {
        RowCollector rows;
        ASSERT_TRUE(Run(list, std::ref(rows)));
    }
    TaskUnreadCount unread(&spy, user, &topic, 1);
    ASSERT_TRUE(Run(unread));
    TaskReadMessage message(&spy, 7);
    TaskReadNotifications notifications(&spy, 7);
    TaskReadTags tags(&spy, 7);
    ASSERT_TRUE(Run(message) && Run(notifications) && Run(tags));

    ASSERT_GE(spy.statements.size(), 30u);
    for (auto const& statement : spy.statements) EXPECT_EQ("", WholeTableReads(statement));
}

// The statements of editing, deleting, read marks, likes, chats, groups,
// filters and file buffers, with typical values.
TEST_F(ExplainTest, OtherStoreStatementsUseIndexes)
{
    char const* const statements[] = {
        "SELECT objects.sip as author FROM messages JOIN objects ON messages.author=objects.id WHERE messages.id=77",
        "UPDATE messages SET text='x',edited=(SELECT EXTRACT(EPOCH FROM CURRENT_TIMESTAMP) * 1000),editor=5 WHERE "
        "id=77",
        "DELETE FROM messages WHERE id=77",
        "INSERT INTO message_read (message,object) SELECT 77,(SELECT id FROM objects WHERE "
        "LOWER(sip)=LOWER('user7@example.com')) FROM messages WHERE id=77 AND author<>(SELECT id FROM objects WHERE "
        "LOWER(sip)=LOWER('user7@example.com'))",
        "INSERT INTO message_likes (message,object) VALUES(77,(SELECT id FROM objects WHERE "
        "LOWER(sip)=LOWER('user7@example.com')))",
        "DELETE FROM message_likes WHERE message=77 AND object IN (SELECT id FROM objects WHERE "
        "LOWER(sip)=LOWER('user7@example.com'))",
        "SELECT objects.sip AS sip, time FROM message_likes JOIN objects ON message_likes.object=objects.id WHERE "
        "message_likes.message=78 ORDER BY time LIMIT 100",
        "SELECT dn FROM objects WHERE LOWER(sip)=LOWER('user7@example.com')",
        "INSERT INTO objects (sip, dn) VALUES ('user7@example.com','Seven') ON CONFLICT (LOWER(sip)) DO UPDATE SET dn "
        "= EXCLUDED.dn",
        "SELECT m.id AS id, topic.id AS uid, author.sip AS author, author.dn AS dn, topic.sip AS topic, text, m.time "
        "AS time, r.time AS read, m.attached AS attached FROM messages m JOIN objects AS author ON m.author = "
        "author.id JOIN discussions AS discussion ON discussion.type=1 AND m.adds_to=discussion.id JOIN objects AS "
        "topic ON discussion.topic = topic.id LEFT OUTER JOIN message_read r ON r.message=m.id LEFT OUTER JOIN "
        "message_notifications AS notify ON notify.message = m.id WHERE LOWER(topic.sip)=LOWER('user11@example.com') "
        "AND (notify.object = (SELECT id FROM objects AS n WHERE LOWER(n.sip)=LOWER('user12@example.com'))) AND "
        "m.time < 9223372036854775807 ORDER BY m.time DESC LIMIT 20",
        "SELECT m.id AS id, topic.id AS uid FROM messages m JOIN discussions AS discussion ON discussion.type=1 AND "
        "m.adds_to=discussion.id JOIN objects AS topic ON discussion.topic = topic.id LEFT OUTER JOIN "
        "message_notifications AS notify ON notify.message = m.id WHERE LOWER(topic.sip)=LOWER('user11@example.com') "
        "AND (notify.object = (SELECT id FROM objects AS n WHERE LOWER(n.sip)=LOWER('user12@example.com'))) AND "
        "(m.author = (SELECT id FROM objects AS a WHERE LOWER(a.sip)=LOWER('user12@example.com'))) AND NOT EXISTS "
        "(SELECT * from message_read WHERE message=m.id AND object=(SELECT id FROM objects WHERE "
        "LOWER(sip)=LOWER('user11@example.com'))) ORDER BY m.time DESC LIMIT 20",
        "SELECT MAX(time) AS time, COUNT(*) as count, objects.sip AS sip, objects.dn AS dn, objects.grp AS grp from "
        "messages JOIN message_notifications ON message_notifications.message = messages.id JOIN objects ON "
        "objects.id = message_notifications.object JOIN discussions ON discussions.type=1 AND discussions.id = "
        "messages.adds_to WHERE discussions.topic = (SELECT id FROM objects WHERE "
        "LOWER(objects.sip)=LOWER('user11@example.com')) AND messages.author<>(SELECT id FROM objects WHERE "
        "LOWER(sip)=LOWER('user11@example.com')) AND NOT EXISTS (SELECT * from message_read WHERE "
        "message=messages.id AND object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER('user11@example.com'))) "
        "GROUP BY objects.sip, objects.dn, objects.grp ORDER BY time DESC",
        "SELECT MAX(time) AS time, COUNT(*) as count, objects.sip AS sip, objects.dn AS dn, objects.grp AS grp from "
        "messages JOIN message_notifications ON message_notifications.message = messages.id JOIN objects ON "
        "objects.id = message_notifications.object JOIN discussions ON discussions.type=1 AND discussions.id = "
        "messages.adds_to WHERE discussions.topic = (SELECT id FROM objects WHERE "
        "LOWER(objects.sip)=LOWER('user11@example.com')) GROUP BY objects.sip, objects.dn, objects.grp ORDER BY time "
        "DESC",
        "DELETE FROM messages WHERE adds_to IN (SELECT id FROM discussions WHERE type=1 AND topic=(SELECT id FROM "
        "objects WHERE LOWER(sip)=LOWER('user11@example.com'))) AND EXISTS (SELECT * FROM message_notifications "
        "WHERE message = id AND object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER('user12@example.com')))",
        "DELETE from objects WHERE objects.id = 2005",
        "DELETE from members WHERE members.grp = 2005 AND members.object = (SELECT id FROM objects WHERE "
        "LOWER(objects.sip)=LOWER('user7@example.com'))",
        "UPDATE objects SET dn='G' WHERE id=2005",
        "SELECT id, sip, dn FROM objects AS grp WHERE EXISTS (SELECT 1 FROM members WHERE members.object = (SELECT id "
        "FROM objects WHERE LOWER(sip)=LOWER('user7@example.com')) AND members.grp = grp.id)",
        "SELECT members.id AS id, members.admin AS admin, objects.sip AS sip, objects.dn AS dn, g.dn AS gdn FROM "
        "members JOIN objects ON objects.id = object JOIN objects g ON g.id = members.grp WHERE members.grp = 2005",
        "SELECT members.id AS id, members.admin AS admin, objects.sip AS sip, objects.dn AS dn, g.dn AS gdn FROM "
        "members JOIN objects ON objects.id = object JOIN objects g ON g.id = members.grp WHERE "
        "LOWER(g.sip)=LOWER('app?group5')",
        "UPDATE members SET grp=2005, object=(SELECT id FROM objects WHERE LOWER(objects.sip)=LOWER('user7@example.com'"
        ")), admin=TRUE WHERE id=12",
        "DELETE FROM members WHERE id=12",
        "SELECT members.id AS id, members.admin AS admin FROM members JOIN objects m ON m.id = members.object JOIN "
        "objects g ON g.id = members.grp WHERE LOWER(g.sip)=LOWER('app?group5') AND "
        "LOWER(m.sip)=LOWER('user7@example.com')",
        "UPDATE filters SET filter='{}',text='v',seq=DEFAULT WHERE id=12",
        "DELETE FROM filters WHERE id=12",
        "SELECT * FROM filters WHERE id=12",
        "SELECT * FROM filters JOIN objects ON objects.id=object WHERE LOWER(objects.sip)=LOWER('user7@example.com') "
        "ORDER BY seq ",
        "SELECT id FROM files_buffer WHERE id=12 AND key='key12'",
        "SELECT id, data FROM files_buffer_data WHERE file=12 AND id>0 LIMIT 1",
        "SELECT id, data FROM files_buffer_data WHERE file=12 AND id>9000 LIMIT 1",
    };
    for (char const* statement : statements) EXPECT_EQ("", WholeTableReads(statement));
}

}  // namespace

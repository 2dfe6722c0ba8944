// Every statement of the store, planned on a filled database, finds its rows
// through indexes: none reads a large table whole, except where the statement
// itself asks about the whole table.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "messages/store/message_filter.h"
#include "messages/store/task_check_member.h"
#include "messages/store/task_delete_chat.h"
#include "messages/store/task_delete_message.h"
#include "messages/store/task_file_buffer.h"
#include "messages/store/task_like.h"
#include "messages/store/task_likes.h"
#include "messages/store/task_object_dn.h"
#include "messages/store/task_read_chat.h"
#include "messages/store/task_read_chats.h"
#include "messages/store/task_read_filter.h"
#include "messages/store/task_read_groups.h"
#include "messages/store/task_read_members.h"
#include "messages/store/task_read_message.h"
#include "messages/store/task_read_notifications.h"
#include "messages/store/task_read_tags.h"
#include "messages/store/task_session.h"
#include "messages/store/task_set_read.h"
#include "messages/store/task_store_message.h"
#include "messages/store/task_unread_count.h"
#include "messages/store/task_update_message.h"
#include "messages/store/task_update_message_references.h"
#include "messages/store/task_write_filter.h"
#include "messages/store/task_write_group.h"
#include "messages/store/task_write_member.h"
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
              "ANALYZE objects, tags, discussions, messages, message_notifications, message_tags, message_read, "
              "message_likes, filters, members, files_buffer, files_buffer_data");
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

// The statements that editing, deleting, read marks, likes, names, chats,
// groups, members, filters, file buffers and sessions really send, on typical
// values, the clean-up after an edit or a delete among them.
TEST_F(ExplainTest, OtherStoreStatementsUseIndexes)
{
    StatementSpy spy(Database());
    auto rows = [this](TaskReadRows& task) { return Run(task, [&task](ITask*) { task.Next(); }); };
    auto authorOf = [this](unsigned long long message) {
        return Value("SELECT sip FROM objects JOIN messages ON messages.author = objects.id WHERE messages.id = " +
                     std::to_string(message));
    };
    char const* user = "user7@example.com";
    // user5 administers group5 (2005); topic user11 has a chat with user171.
    char const* admin = "user5@example.com";
    char const* group = "app?group5";
    unsigned long long const groupId = 2005;

    // Editing and deleting, each with its clean-up of what is no longer used.
    TaskUpdateMessage update(&spy, 77, authorOf(77).c_str(), "edited");
    update.AddNotification("user9@example.com");
    update.AddTag("tag9");
    ASSERT_TRUE(Run(update));
    TaskDeleteMessage erase(&spy, 78, authorOf(78).c_str());
    ASSERT_TRUE(Run(erase));

    // Read marks, likes and names.
    TaskSetRead read(&spy, 79, user);
    TaskLike like(&spy, 80, user, nullptr);
    TaskUnLike unlike(&spy, 80, user);
    TaskGetObjectDn getDn(&spy, user);
    TaskSetObjectDn setDn(&spy, user, "Seven");
    TaskSession session(&spy, 1, user, "Seven", false);
    for (ITask* task : std::initializer_list<ITask*>{&read, &like, &unlike, &getDn, &setDn, &session})
        ASSERT_TRUE(Run(*task));
    TaskLikes likes(&spy, 82, nullptr, 100);
    ASSERT_TRUE(rows(likes));

    // Chats: a read with rows (and its read marks), one without, the partners
    // with all and with unread counts, and a deletion. Chat message 10 is
    // nobody's read yet.
    Query("DELETE FROM message_read WHERE message = 10");
    TaskReadChat chat(&spy, "user11@example.com", "user171@example.com", 0, false, 20, 0, 0);
    ASSERT_TRUE(Run(chat, [&](ITask*) {
        unsigned long long id, time, usersession, key;
        char const *author, *dn, *text, *attached;
        chat.Get(id, author, dn, text, time, attached, usersession, key);
        chat.Next();
    }));
    TaskReadChat marksOnly(&spy, "user11@example.com", "user71@example.com", 0, true, 20, 0, 0);
    TaskReadChats partners(&spy, "user11@example.com", false), unreadPartners(&spy, "user11@example.com", true);
    TaskDeleteChat deleteChat(&spy, "user11@example.com", "user171@example.com");
    ASSERT_TRUE(Run(marksOnly) && rows(partners) && rows(unreadPartners) && Run(deleteChat));

    // Groups: created by a known and by a new user, renamed, deleted, listed.
    TaskWriteGroup create(&spy, 0, "g1", "G1", admin, "app");
    TaskWriteGroup createByNew(&spy, 0, "g2", "G2", "new@example.com", "app");
    TaskWriteGroup rename(&spy, groupId, nullptr, "G", admin, "app");
    ASSERT_TRUE(Run(create) && Run(createByNew) && Run(rename));
    unsigned long long created;
    char const* createdSip;
    create.Get(created, createdSip);
    TaskWriteGroup deleteGroup(&spy, created, nullptr, nullptr, admin, "app");
    TaskReadGroups groups(&spy, user);
    ASSERT_TRUE(Run(deleteGroup) && rows(groups));

    // Members: added (known and new), changed, removed, listed and checked.
    TaskWriteMember add(&spy, 0, groupId, user, false, admin);
    TaskWriteMember addNew(&spy, 0, groupId, "newer@example.com", false, admin);
    ASSERT_TRUE(Run(add) && Run(addNew));
    unsigned long long member;
    add.Get(member);
    TaskWriteMember change(&spy, member, groupId, user, true, admin);
    TaskWriteMember remove(&spy, member, 0, nullptr, false, admin);
    TaskReadMembers byId(&spy, groupId, nullptr, admin), bySip(&spy, 0, group);
    TaskCheckMember check(&spy, group, admin);
    ASSERT_TRUE(Run(change) && Run(remove) && rows(byId) && rows(bySip) && Run(check));

    // Saved filters in every form.
    TaskWriteFilter addFilter(&spy, user, 0, "{}", "view", false);
    ASSERT_TRUE(Run(addFilter));
    unsigned long long filter = addFilter.GetId();
    TaskWriteFilter updateFilter(&spy, user, filter, "{}", "v", true), moveFilter(&spy, user, filter, nullptr, nullptr, true),
        deleteFilter(&spy, user, filter, nullptr, nullptr, false);
    TaskReadFilter allFilters(&spy, user, 0), oneFilter(&spy, user, 12);
    ASSERT_TRUE(Run(updateFilter) && Run(moveFilter) && rows(allFilters) && rows(oneFilter) && Run(deleteFilter));

    // A file buffer created, written and read.
    TaskCreateFileBuffer buffer(&spy, "f.txt");
    ASSERT_TRUE(Run(buffer));
    unsigned long long bufferId;
    char const *key, *name;
    buffer.Get(bufferId, key, name);
    TaskWriteFileBuffer write(&spy, bufferId, key);
    unsigned char const chunk[] = {1, 2, 3};
    ASSERT_TRUE(Run(write, [&](ITask*) { write.Write(chunk, sizeof(chunk), true); }));
    TaskReadFileBuffer readBuffer(&spy, bufferId, key);
    ASSERT_TRUE(Run(readBuffer, [&](ITask*) {
        readBuffer.Done();
        readBuffer.Read();
    }));

    std::string const sent = [&] {
        std::string all;
        for (auto const& statement : spy.statements) all += statement + "\n";
        return all;
    }();
    for (char const* expected : {"DELETE FROM objects WHERE dn IS NULL", "DELETE FROM tags WHERE",
                                 "INSERT INTO message_read (message,object) VALUES", "WITH member AS"})
        EXPECT_NE(std::string::npos, sent.find(expected)) << expected << " was not sent:\n" << sent;
    for (auto const& statement : spy.statements) EXPECT_EQ("", WholeTableReads(statement));
}

}  // namespace

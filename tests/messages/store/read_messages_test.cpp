// Reading messages: scopes, paging, per-user columns, the unread count and the
// reads of one message.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "messages/store/message_content.h"
#include "messages/store/message_filter.h"
#include "messages/store/task_read_message.h"
#include "messages/store/task_read_notifications.h"
#include "messages/store/task_read_tags.h"
#include "messages/store/task_store_message.h"
#include "messages/store/task_unread_count.h"
#include "read_support.h"
#include "store_fixture.h"

namespace {

unsigned long long const allMessages = ~0ULL;

class ReadMessagesTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        AddPeople();
    }

    // Stores a message and gives it the time `time`; returns its id.
    unsigned long long Store(char const* author, char const* topic, unsigned long long repliesTo,
                             unsigned long long time, unsigned type = 0)
    {
        TaskStoreMessage store(Database(), nullptr, type, repliesTo, author, topic, "text");
        EXPECT_TRUE(Run(store));
        Query("UPDATE messages SET time = " + std::to_string(time) + " WHERE id = " + std::to_string(store.id));
        return store.id;
    }
    unsigned long long DiscussionOf(unsigned long long message)
    {
        return std::stoull(Value("SELECT adds_to FROM messages WHERE id = " + std::to_string(message)));
    }

    std::vector<ReadRow> Read(unsigned count, unsigned long long addsTo, bool discussion, char const* user = nullptr,
                              MessageFilter const* filter = nullptr, unsigned long long time = 0,
                              unsigned long long id = 0, bool liked = false)
    {
        TaskReadMessages read(Database(), count, addsTo, discussion, liked, user, filter, time, id);
        RowCollector rows;
        EXPECT_TRUE(Run(read, std::ref(rows)));
        return rows.rows;
    }
    static std::vector<unsigned long long> Ids(std::vector<ReadRow> const& rows)
    {
        std::vector<unsigned long long> ids;
        for (auto const& row : rows) ids.push_back(row.id);
        return ids;
    }

    unsigned long long Unread(char const* user, MessageFilter const* filter, unsigned type)
    {
        TaskUnreadCount count(Database(), user, filter, type);
        EXPECT_TRUE(Run(count));
        return count.Get();
    }
};

TEST_F(ReadMessagesTest, TopLevelPagesFollowTheLatestActivityOfEachDiscussion)
{
    // Five discussions; the latest activity (a reply's time or the first
    // message's) orders them 5, 4 = 3 (a tie), 2, 1.
    unsigned long long d1 = Store(alice, alice, 0, 100);
    unsigned long long d2 = Store(alice, alice, 0, 150);
    Store(bob, alice, d2, 200);
    unsigned long long d3 = Store(alice, alice, 0, 120);
    Store(bob, alice, d3, 300);
    unsigned long long d4 = Store(alice, alice, 0, 300);
    unsigned long long d5 = Store(alice, alice, 0, 110);
    Store(carol, alice, d5, 500);

    std::vector<ReadRow> all = Read(10, 0, false);
    ASSERT_EQ(5u, all.size());
    EXPECT_EQ(d5, all[0].id);
    EXPECT_EQ(500u, all[0].rtime);
    EXPECT_EQ(1u, all[0].rcount);
    EXPECT_EQ(d1, all[4].id);

    // Page by the last row's latest time and discussion: the tie is split
    // over two pages without losing or repeating a discussion.
    std::vector<unsigned long long> paged;
    unsigned long long time = 0, discussion = 0;
    for (int page = 0; page < 3; page++) {
        std::vector<ReadRow> rows = Read(2, 0, false, nullptr, nullptr, time, discussion);
        for (auto const& row : rows) paged.push_back(row.id);
        if (rows.empty()) break;
        time = rows.back().rtime;
        discussion = rows.back().addsTo;
    }
    EXPECT_EQ(Ids(all), paged);
    EXPECT_EQ(5u, paged.size());
    std::vector<unsigned long long> tie(paged.begin() + 1, paged.begin() + 3);
    std::sort(tie.begin(), tie.end());
    EXPECT_EQ((std::vector<unsigned long long>{d3, d4}), tie);
}

TEST_F(ReadMessagesTest, DiscussionPagesHoldItsRepliesNewestFirst)
{
    unsigned long long first = Store(alice, alice, 0, 5);
    unsigned long long other = Store(alice, alice, 0, 6);
    Store(bob, alice, other, 25);
    std::vector<unsigned long long> replies;
    for (unsigned long long t = 10; t <= 50; t += 10) replies.insert(replies.begin(), Store(bob, alice, first, t));
    unsigned long long discussion = DiscussionOf(first);

    std::vector<unsigned long long> paged;
    unsigned long long time = 0, id = 0;
    for (int page = 0; page < 3; page++) {
        std::vector<ReadRow> rows = Read(2, discussion, true, nullptr, nullptr, time, id);
        ASSERT_EQ(page < 2 ? 2u : 1u, rows.size());
        for (auto const& row : rows) paged.push_back(row.id);
        time = rows.back().time;
        id = rows.back().id;
    }
    EXPECT_EQ(replies, paged);
}

TEST_F(ReadMessagesTest, DiscussionZeroReadsNothing)
{
    unsigned long long first = Store(alice, alice, 0, 5);
    Store(bob, alice, first, 6);
    EXPECT_TRUE(Read(10, 0, true).empty());
    EXPECT_EQ(2u, Read(10, allMessages, false).size());
}

TEST_F(ReadMessagesTest, OrFilterStaysInsideTheScope)
{
    unsigned long long first = Store(alice, alice, 0, 5);
    Store(bob, alice, first, 6);
    unsigned long long second = Store(bob, bob, 0, 7);
    Store(alice, bob, second, 8);
    MessageFilter filter(MessageFilter::OR);
    filter.AddTopic(alice);
    filter.AddTopic(bob);
    std::vector<ReadRow> rows = Read(10, 0, false, nullptr, &filter);
    EXPECT_EQ((std::vector<unsigned long long>{second, first}), Ids(rows));
}

TEST_F(ReadMessagesTest, PerUserColumnsSayWhatTheUserReadAndLikes)
{
    unsigned long long first = Store(alice, alice, 0, 100);
    unsigned long long reply1 = Store(bob, alice, first, 200);
    unsigned long long reply2 = Store(carol, alice, first, 300);
    Store(alice, alice, first, 400);
    std::string bobId = Value("SELECT id FROM objects WHERE sip = 'bob@example.com'");
    std::string carolId = Value("SELECT id FROM objects WHERE sip = 'carol@example.com'");
    Query("INSERT INTO message_read (message, object, time) VALUES (" + std::to_string(reply2) + ", " + bobId +
          ", 777)");
    Query("INSERT INTO message_likes (message, object) VALUES (" + std::to_string(reply2) + ", " + bobId + "), (" +
          std::to_string(reply2) + ", " + carolId + "), (" + std::to_string(reply1) + ", " + carolId + ")");

    std::vector<ReadRow> rows = Read(10, DiscussionOf(first), true, "BOB@example.com");
    ASSERT_EQ(3u, rows.size());
    ReadRow const& r2 = rows[1];
    EXPECT_EQ(reply2, r2.id);
    EXPECT_EQ(carol, r2.author);
    EXPECT_EQ("User carol@example.com", r2.dn);
    EXPECT_EQ(alice, r2.topic);
    EXPECT_EQ(first, r2.repliesTo);
    EXPECT_EQ(300u, r2.time);
    EXPECT_EQ(400u, r2.rtime);
    EXPECT_EQ(3u, r2.rcount);
    EXPECT_EQ(777u, r2.read);
    EXPECT_TRUE(r2.like);
    EXPECT_EQ(2u, r2.likes);
    // Not by bob and not read by him: the first message and alice's last reply.
    EXPECT_EQ(2u, r2.unread);
    ReadRow const& r1 = rows[2];
    EXPECT_EQ(0u, r1.read);
    EXPECT_FALSE(r1.like);
    EXPECT_EQ(1u, r1.likes);

    // Without a user the per-user columns read as nothing.
    std::vector<ReadRow> anonymous = Read(10, DiscussionOf(first), true);
    ASSERT_EQ(3u, anonymous.size());
    EXPECT_EQ(0u, anonymous[1].read);
    EXPECT_FALSE(anonymous[1].like);
    EXPECT_EQ(0u, anonymous[1].unread);
    EXPECT_EQ(2u, anonymous[1].likes);

    // Only liked messages.
    std::vector<ReadRow> liked = Read(10, DiscussionOf(first), true, nullptr, nullptr, 0, 0, true);
    EXPECT_EQ((std::vector<unsigned long long>{reply2, reply1}), Ids(liked));
    EXPECT_EQ((std::vector<unsigned long long>{reply2, reply1}),
              Ids(Read(10, allMessages, false, nullptr, nullptr, 0, 0, true)));
}

TEST_F(ReadMessagesTest, UnreadCountByTypeAndFilter)
{
    unsigned long long first = Store(alice, alice, 0, 1);
    unsigned long long reply = Store(carol, alice, first, 2);
    Store(alice, bob, 0, 3, 1);  // a chat message for bob
    Store(carol, carol, 0, 4, 1);
    Store(bob, bob, 0, 5);  // bob's own
    Query("INSERT INTO message_read (message, object) SELECT " + std::to_string(reply) +
          ", id FROM objects WHERE sip = 'bob@example.com'");
    MessageFilter inAlice(MessageFilter::AND);
    inAlice.AddTopic(alice);
    MessageFilter none(MessageFilter::OR);
    struct Case {
        MessageFilter const* filter;
        unsigned type;
        unsigned long long unread;
    };
    Case const cases[] = {
        {nullptr, 0, 3}, {nullptr, 1, 2}, {&inAlice, 0, 1}, {&inAlice, 1, 0}, {&none, 0, 3},
    };
    for (auto const& c : cases) EXPECT_EQ(c.unread, Unread("Bob@example.com", c.filter, c.type)) << c.type;
}

TEST_F(ReadMessagesTest, StoppedUnreadCountDeletesItselfWithoutReport)
{
    Store(alice, alice, 0, 1);
    bool reported = false;
    struct Listener : UTask {
        bool& reported;
        explicit Listener(bool& reported) : reported(reported) {}
        void TaskComplete(ITask*) override { reported = true; }
        void TaskFailed(ITask*) override { reported = true; }
    } listener(reported);
    loop->Call([&] {
        // Leak checking tells whether it deleted itself.
        TaskUnreadCount* count = new TaskUnreadCount(Database(), bob, nullptr, 0);
        count->Start(&listener);
        count->Stop();
    });
    // Answered in order: once this read is done, so is the count.
    EXPECT_EQ(1u, Read(10, allMessages, false).size());
    loop->Call([] {});
    EXPECT_FALSE(reported);
}

TEST_F(ReadMessagesTest, OneMessageWithItsNotificationsAndTags)
{
    TaskStoreMessage store(Database(), nullptr, 0, 0, alice, bob, "it's here");
    store.AddNotification(carol);
    store.AddNotification(bob);
    store.AddTag("news");
    ASSERT_TRUE(Run(store));
    unsigned long long reply = Store(carol, carol, store.id, 9);

    MessageContent content(0, 0, 0, "x", "y", "z");
    TaskReadMessage message(Database(), reply);
    TaskReadNotifications notifications(Database(), store.id);
    TaskReadTags tags(Database(), store.id);
    ASSERT_TRUE(Run(message) && Run(notifications) && Run(tags));
    message.Get(content);
    notifications.Get(content.notifies);
    tags.Get(content.tags);
    EXPECT_EQ(reply, content.id);
    EXPECT_EQ(store.discussion, content.addsTo);
    EXPECT_EQ(store.id, content.repliesTo);
    EXPECT_STREQ(carol, content.author);
    EXPECT_STREQ(bob, content.topic);
    EXPECT_STREQ("text", content.text);
    EXPECT_EQ(2u, content.notifies.Count());
    EXPECT_TRUE(content.notifies.Contains(bob) && content.notifies.Contains(carol));
    EXPECT_EQ(1u, content.tags.Count());
    EXPECT_STREQ("news", content.tags[0]);

    // A missing message completes with nothing.
    TaskReadMessage missing(Database(), 987654);
    ASSERT_TRUE(Run(missing));
    missing.Get(content);
    EXPECT_EQ(987654u, content.id);
    EXPECT_EQ(nullptr, content.author);
    EXPECT_EQ(nullptr, content.text);
}

}  // namespace

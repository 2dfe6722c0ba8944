// Read marks, likes, display names and session records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/store/task_like.h"
#include "messages/store/task_likes.h"
#include "messages/store/task_object_dn.h"
#include "messages/store/task_session.h"
#include "messages/store/task_set_read.h"
#include "messages/store/task_store_message.h"
#include "store_fixture.h"

namespace {


class ReadMarksLikesTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        AddPeople();
        AddTag("news");
    }

    unsigned long long Post(char const* author, unsigned long long repliesTo = 0)
    {
        // Every message has topic alice, notifies bob and carol and carries the tag "news".
        TaskStoreMessage store(Database(), nullptr, 0, repliesTo, author, alice, "text");
        store.AddNotification(bob);
        store.AddNotification(carol);
        store.AddTag("news");
        EXPECT_TRUE(Run(store));
        return store.id;
    }
    bool SetRead(unsigned long long id, char const* user)
    {
        // True only when a read mark is stored, as the cases below show.
        TaskSetRead read(Database(), id, user);
        return Run(read);
    }
};

TEST_F(ReadMarksLikesTest, ReadMarkOncePerReaderAndNeverForTheAuthor)
{
    unsigned long long id = Post(alice);
    struct Case {
        char const* what;
        unsigned long long id;
        char const* user;
        bool marks;
    };
    Case const cases[] = {
        {"a reader", id, bob, true},
        {"the same reader again", id, bob, false},
        {"the same reader in other letter case", id, "BOB@example.com", false},
        {"the author", id, alice, false},
        {"a message that does not exist", id + 100, carol, false},
        {"a user without an object", id, "zed@example.com", false},
    };
    // Only the first case stores a mark; repeats under any letter case, the author, a missing
    // message and a user without an object all fail.
    for (auto const& c : cases) EXPECT_EQ(c.marks, SetRead(c.id, c.user)) << c.what;
    EXPECT_EQ("1", Count("message_read"));
    // After the failed marks, a new mark by carol still runs and succeeds.
    EXPECT_TRUE(SetRead(id, carol)) << "the connection is free again";
}

TEST_F(ReadMarksLikesTest, ReadMarkWithContentFillsTheContent)
{
    unsigned long long first = Post(alice);
    unsigned long long reply = Post(carol, first);
    // Stores bob's read mark and fills the content fields from the stored reply.
    TaskSetReadGetContent read(Database(), reply, bob);
    ASSERT_TRUE(Run(read));
    EXPECT_EQ(reply, read.id);
    // The reply's addsTo equals the adds_to stored on the first message.
    EXPECT_EQ(std::stoull(Value("SELECT adds_to FROM messages WHERE id = " + std::to_string(first))), read.addsTo);
    EXPECT_EQ(first, read.repliesTo);
    EXPECT_STREQ(carol, read.author);
    EXPECT_STREQ(alice, read.topic);
    EXPECT_STREQ("text", read.text);
    ASSERT_EQ(2u, read.notifies.Count());
    EXPECT_TRUE(read.notifies.Contains(bob) && read.notifies.Contains(carol));
    ASSERT_EQ(1u, read.tags.Count());
    EXPECT_STREQ("news", read.tags[0]);

    TaskSetReadGetContent again(Database(), reply, bob);
    // A second mark by bob fails, and no content is filled.
    EXPECT_FALSE(Run(again));
    EXPECT_EQ(nullptr, again.author) << "nothing read after the mark failed";
}

// The like count and the likes list count people: a second like by the same
// user stores nothing and says so.
TEST_F(ReadMarksLikesTest, LikeTwiceCountsOnce)
{
    unsigned long long id = Post(alice);
    struct Case {
        char const* user;
        bool stored;
    };
    for (Case c : {Case{bob, true}, Case{bob, false}, Case{"Bob@example.com", false}, Case{carol, true}}) {
        // The run succeeds whether or not a like is stored; Stored tells which, and a second like
        // by bob under any letter case stores nothing.
        TaskLike like(Database(), id, c.user, new MessageContent(0, 0, 0, alice, alice, "text"));
        ASSERT_TRUE(Run(like)) << c.user;
        EXPECT_EQ(c.stored, like.Stored()) << c.user;
    }
    // Bob and carol are the two distinct likers, so two rows.
    EXPECT_EQ("2", Count("message_likes WHERE message = " + std::to_string(id)));

    // The unlike matches bob in other letter case, leaving only carol's like.
    TaskUnLike unlike(Database(), id, "BOB@example.com");
    ASSERT_TRUE(Run(unlike));
    EXPECT_EQ((Rows{{carol}}), Query("SELECT o.sip FROM message_likes l JOIN objects o ON o.id = l.object"));
    TaskUnLike none(Database(), id, alice);
    // Unliking a message the user never liked still completes.
    EXPECT_TRUE(Run(none)) << "nothing to remove";
}

// The content of a like's live update is the message as stored, read only
// when a like was stored.
TEST_F(ReadMarksLikesTest, LikeWithContentReadsTheStoredMessage)
{
    unsigned long long first = Post(alice);
    unsigned long long reply = Post(carol, first);
    TaskLikeGetContent like(Database(), reply, bob);
    ASSERT_TRUE(Run(like));
    ASSERT_TRUE(like.Stored());
    EXPECT_EQ(reply, like.id);
    EXPECT_EQ(first, like.repliesTo);
    EXPECT_STREQ(carol, like.author);
    EXPECT_STREQ(alice, like.topic);
    EXPECT_STREQ("text", like.text);
    EXPECT_TRUE(like.notifies.Contains(bob) && like.notifies.Contains(carol));
    ASSERT_EQ(1u, like.tags.Count());
    EXPECT_STREQ("news", like.tags[0]);

    TaskLikeGetContent again(Database(), reply, "BOB@example.com");
    ASSERT_TRUE(Run(again));
    // Bob's like under other letter case stores nothing, so no content is read.
    EXPECT_FALSE(again.Stored());
    EXPECT_EQ(nullptr, again.author) << "nothing read without a new like";
    TaskLikeGetContent missing(Database(), reply + 100, bob);
    // A like of a message that does not exist fails.
    EXPECT_FALSE(Run(missing));
}

TEST_F(ReadMarksLikesTest, LikeFailsForAMissingMessageOrUser)
{
    unsigned long long id = Post(alice);
    TaskLike missingMessage(Database(), id + 100, bob, nullptr);
    EXPECT_FALSE(Run(missingMessage));
    TaskLike missingUser(Database(), id, "zed@example.com", nullptr);
    EXPECT_FALSE(Run(missingUser));
    EXPECT_EQ("0", Count("message_likes"));
}

TEST_F(ReadMarksLikesTest, LikesListGivesTheEarliestUpToTheLimit)
{
    unsigned long long id = Post(alice);
    // Liker i gets time 1000000 - i, so a higher i liked earlier: liker 150 has 999850 and liker 1
    // has 999999.
    Query("INSERT INTO objects (sip) SELECT 'liker' || i || '@example.com' FROM generate_series(1, 150) i;"
          "INSERT INTO message_likes (message, object, time) SELECT " +
          std::to_string(id) +
          ", o.id, 1000000 - i FROM generate_series(1, 150) i JOIN objects o ON o.sip = 'liker' || i || "
          "'@example.com'");
    // The limit of 100 cuts the 150 likes, and "req-7" comes back unchanged in each row.
    TaskLikes likes(Database(), id, "req-7", 100);
    std::vector<unsigned long long> times;
    std::vector<std::string> sips;
    ASSERT_TRUE(Run(likes, [&](ITask*) {
        unsigned long long message, time;
        char const *sip, *src;
        likes.Get(message, sip, time, src);
        EXPECT_EQ(id, message);
        EXPECT_STREQ("req-7", src);
        times.push_back(time);
        sips.push_back(sip);
        likes.Next();
    }));
    ASSERT_EQ(100u, times.size());
    // The 150th liker liked first.
    EXPECT_EQ(1000000u - 150, times.front());
    EXPECT_EQ("liker150@example.com", sips.front());
    // The earliest 100 are likers 150 down to 51, so the last time is 1000000 - 51 = 999949.
    EXPECT_EQ(1000000u - 51, times.back());
    // The times rise strictly, earliest first.
    for (size_t i = 1; i < times.size(); i++) EXPECT_LT(times[i - 1], times[i]);
}

TEST_F(ReadMarksLikesTest, DisplayNamesAreWrittenWhateverTheCaseAndRead)
{
    // The rename reaches alice's object under other letter case; the query below finds her stored
    // lower-case sip with the new name.
    TaskSetObjectDn rename(Database(), "ALICE@Example.com", "Alice A.");
    ASSERT_TRUE(Run(rename));
    TaskSetObjectDn create(Database(), "dora@example.com", "Dora");
    ASSERT_TRUE(Run(create));
    Query("INSERT INTO objects (sip) VALUES ('nameless@example.com')");
    EXPECT_EQ((Rows{{"alice@example.com", "Alice A."}, {"dora@example.com", "Dora"}}),
              Query("SELECT sip, dn FROM objects WHERE sip IN ('alice@example.com', 'dora@example.com') ORDER BY sip"));
    // Besides the objects from setup, only dora's and the nameless one exist; the differently
    // cased rename made none.
    EXPECT_EQ("5", Count("objects"));

    struct Case {
        char const* sip;
        char const* dn;
    };
    Case const cases[] = {
        {"Alice@example.com", "Alice A."},
        {"dora@example.com", "Dora"},
        {"nameless@example.com", nullptr},
        {"nobody@example.com", nullptr},
    };
    for (auto const& c : cases) {
        TaskGetObjectDn read(Database(), c.sip);
        ASSERT_TRUE(Run(read)) << c.sip;
        // An object without a display name and a sip without an object both read as null, and the
        // runs still succeed.
        if (c.dn)
            EXPECT_STREQ(c.dn, read.GetDn()) << c.sip;
        else
            EXPECT_EQ(nullptr, read.GetDn()) << c.sip;
    }
}

TEST_F(ReadMarksLikesTest, SessionRecordsTheDisplayNameWhenGiven)
{
    // Session 42 and the user are handed back as given, and since close is false the display name
    // is recorded on bob's object.
    TaskSession open(Database(), 42, "Bob@example.com", "Bobby", false);
    ASSERT_TRUE(Run(open));
    EXPECT_EQ(42u, open.Session());
    EXPECT_STREQ("Bob@example.com", open.User());
    EXPECT_FALSE(open.Close());
    // A closing session with no display name stores nothing for a user without an object.
    TaskSession close(Database(), 42, "erin@example.com", nullptr, true);
    ASSERT_TRUE(Run(close));
    EXPECT_TRUE(close.Close());
    // The sip written in other letter case found bob's existing object; no second bob object was
    // made.
    EXPECT_EQ((Rows{{"bob@example.com", "Bobby"}}), Query("SELECT sip, dn FROM objects WHERE sip ILIKE 'bob%'"));
    EXPECT_EQ("0", Count("objects WHERE sip = 'erin@example.com'"));
}

}  // namespace

// The filter language: the SQL a filter writes selects exactly the stored
// messages that its in-memory check accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "messages/store/message_content.h"
#include "messages/store/message_filter.h"
#include "messages/store/task_read_message.h"
#include "messages/store/task_read_notifications.h"
#include "messages/store/task_read_tags.h"
#include "messages/store/task_store_message.h"
#include "read_support.h"
#include "store_fixture.h"

namespace {

// Every bit set; the empty OR filter reads all eight corpus messages with it, so it excludes none
// of them.
unsigned long long const allMessages = ~0ULL;

char const* const a = "a@example.com";
char const* const b = "b@example.com";
char const* const c = "c@example.com";
// The quote checks that names and tags with a quote give the same result in the SQL as in the
// in-memory check.
char const* const quoted = "o'neil@example.com";

struct Stored {
    char const* author;
    char const* topic;
    std::vector<char const*> notify;
    std::vector<char const*> tags;
    // The reply's id is looked up in the ids stored so far, so the index must point to an earlier
    // entry of the corpus.
    int repliesTo;  // index of an earlier message, or -1
};

// Topics, authors, tags and notifications in many combinations, replies
// (whose topic is their discussion's) among them.
Stored const corpus[] = {
    {a, a, {b}, {"x"}, -1},
    {b, a, {}, {"y"}, 0},
    {c, b, {a, c}, {"x", "y"}, -1},
    {a, b, {}, {"z"}, -1},
    {quoted, c, {quoted}, {"it's"}, -1},
    {b, c, {a}, {"x", "z"}, 4},
    {c, c, {b}, {}, 5},
    {a, quoted, {}, {"X"}, -1},
};

// Fills a filter of the given top-level op with its conditions.
typedef std::function<void(MessageFilter&)> Build;

struct FilterCase {
    char const* what;
    MessageFilter::opType op;
    Build build;
};

FilterCase const filters[] = {
    {"empty AND", MessageFilter::AND, [](MessageFilter&) {}},
    {"one topic", MessageFilter::AND, [](MessageFilter& f) { f.AddTopic(a); }},
    {"two topics AND", MessageFilter::AND, [](MessageFilter& f) { f.AddTopic(a), f.AddTopic(b); }},
    {"two topics OR", MessageFilter::OR, [](MessageFilter& f) { f.AddTopic(a), f.AddTopic(c); }},
    {"topic no one may read", MessageFilter::OR, [](MessageFilter& f) { f.AddTopic("-"); }},
    {"author", MessageFilter::AND, [](MessageFilter& f) { f.AddAuthor(b); }},
    {"author in other case", MessageFilter::AND, [](MessageFilter& f) { f.AddAuthor("A@example.com"); }},
    {"two tags AND", MessageFilter::AND, [](MessageFilter& f) { f.AddTag("x"), f.AddTag("y"); }},
    {"two tags OR", MessageFilter::OR, [](MessageFilter& f) { f.AddTag("y"), f.AddTag("z"); }},
    {"tag case matters", MessageFilter::AND, [](MessageFilter& f) { f.AddTag("X"); }},
    {"notifies one", MessageFilter::AND, [](MessageFilter& f) { f.AddNotification(a); }},
    {"notifies anybody", MessageFilter::AND, [](MessageFilter& f) { f.AddNotification(""); }},
    {"notifies anybody and b", MessageFilter::AND,
     [](MessageFilter& f) { f.AddNotification(""), f.AddNotification(b); }},
    {"quote in a name", MessageFilter::OR, [](MessageFilter& f) { f.AddNotification(quoted), f.AddTopic(quoted); }},
    {"quote in a tag", MessageFilter::AND, [](MessageFilter& f) { f.AddTag("it's"); }},
    {"all kinds AND", MessageFilter::AND,
     [](MessageFilter& f) { f.AddTopic(c), f.AddAuthor(b), f.AddTag("z"), f.AddNotification(a); }},
    {"all kinds OR", MessageFilter::OR,
     [](MessageFilter& f) { f.AddTopic(b), f.AddAuthor(quoted), f.AddTag("y"), f.AddNotification(c); }},
    {"topic AND (author OR tag)", MessageFilter::AND,
     [](MessageFilter& f) {
         f.AddTopic(c);
         // AddFilter adds a nested filter with its own op and returns it for filling.
         MessageFilter* any = f.AddFilter(MessageFilter::OR);
         any->AddAuthor(b), any->AddTag("it's");
     }},
    {"(topic AND tag) OR (topic AND notifies)", MessageFilter::OR,
     [](MessageFilter& f) {
         MessageFilter* one = f.AddFilter(MessageFilter::AND);
         one->AddTopic(a), one->AddTag("x");
         MessageFilter* two = f.AddFilter(MessageFilter::AND);
         two->AddTopic(c), two->AddNotification("");
     }},
    {"three levels", MessageFilter::AND,
     [](MessageFilter& f) {
         f.AddNotification("");
         MessageFilter* any = f.AddFilter(MessageFilter::OR);
         any->AddAuthor(a);
         MessageFilter* both = any->AddFilter(MessageFilter::AND);
         both->AddTag("x"), both->AddTopic(c);
     }},
    {"empty AND sub-filter", MessageFilter::AND,
     [](MessageFilter& f) { f.AddTopic(a), f.AddFilter(MessageFilter::AND); }},
    {"empty OR sub-filter", MessageFilter::AND,
     [](MessageFilter& f) { f.AddTopic(a), f.AddFilter(MessageFilter::OR); }},
    {"only an empty OR sub-filter", MessageFilter::OR, [](MessageFilter& f) { f.AddFilter(MessageFilter::OR); }},
    {"OR with empty AND sub-filter", MessageFilter::OR,
     [](MessageFilter& f) { f.AddTag("z"), f.AddFilter(MessageFilter::AND); }},
};

class MessageFilterTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        std::vector<unsigned long long> ids;
        for (auto const& s : corpus) {
            // repliesTo -1 becomes 0, no reply; otherwise it becomes the id stored for the earlier
            // message.
            TaskStoreMessage store(Database(), nullptr, 0, s.repliesTo < 0 ? 0 : ids[s.repliesTo], s.author, s.topic,
                                   "text");
            for (char const* name : s.notify) store.AddNotification(name);
            for (char const* tag : s.tags) store.AddTag(tag);
            ASSERT_TRUE(Run(store));
            ids.push_back(store.id);
            // Each message is read back from the database, so the in-memory check sees what was
            // stored, including a reply's topic.
            contents.emplace_back(ReadBack(store.id));
        }
    }

    // The message as a live update sees it, read back from the database.
    std::unique_ptr<MessageContent> ReadBack(unsigned long long id)
    {
        // The content starts empty and is filled by the message, notification and tag reads below.
        std::unique_ptr<MessageContent> content(new MessageContent(0, 0, 0, nullptr, nullptr, nullptr));
        TaskReadMessage message(Database(), id);
        TaskReadNotifications notifications(Database(), id);
        TaskReadTags tags(Database(), id);
        // The && stops at the first failed read, and the later reads do not run; the Get calls
        // still follow.
        EXPECT_TRUE(Run(message) && Run(notifications) && Run(tags));
        message.Get(*content);
        notifications.Get(content->notifies);
        tags.Get(content->tags);
        return content;
    }

    std::set<unsigned long long> SelectedBySql(MessageFilter const& filter)
    {
        TaskReadMessages read(Database(), 100, allMessages, false, false, nullptr, &filter, 0, 0);
        RowCollector rows;
        // std::ref hands the callback this collector rather than a copy, so the rows it gathers
        // are the ones read below.
        EXPECT_TRUE(Run(read, std::ref(rows)));
        std::vector<unsigned long long> ids = rows.Ids();
        // A set makes the comparison ignore the order of the rows.
        return std::set<unsigned long long>(ids.begin(), ids.end());
    }

    std::set<unsigned long long> AcceptedByCheck(MessageFilter const& filter)
    {
        std::set<unsigned long long> ids;
        // Applies the filter's check to each read-back message and keeps the ids it accepts.
        for (auto const& content : contents)
            if (filter.check(content.get())) ids.insert(content->id);
        return ids;
    }

    std::vector<std::unique_ptr<MessageContent>> contents;
};

TEST_F(MessageFilterTest, SqlSelectsWhatCheckAccepts)
{
    // All eight corpus messages must have been stored and read back for the comparisons to mean
    // anything.
    ASSERT_EQ(8u, contents.size());
    EXPECT_STREQ(a, contents[1]->topic) << "a reply's topic is its discussion's";
    std::set<size_t> sizes;
    for (auto const& test : filters) {
        MessageFilter filter(test.op);
        test.build(filter);
        std::set<unsigned long long> accepted = AcceptedByCheck(filter);
        EXPECT_EQ(accepted, SelectedBySql(filter)) << test.what;
        // Counts the distinct sizes of the accepted sets across the table.
        sizes.insert(accepted.size());
    }
    // The table is worth something only if the filters tell messages apart.
    EXPECT_GE(sizes.size(), 5u);
}

TEST_F(MessageFilterTest, EmptyFilterReadsEverythingButMatchesNoUpdateWhenOr)
{
    MessageFilter any(MessageFilter::OR), all(MessageFilter::AND);
    EXPECT_TRUE(any.FilterEmpty());
    // An empty OR filter reads all eight messages through the SQL, but its check accepts none; an
    // empty AND filter's check accepts all eight.
    EXPECT_EQ(8u, SelectedBySql(any).size());
    EXPECT_TRUE(AcceptedByCheck(any).empty());
    EXPECT_EQ(8u, AcceptedByCheck(all).size());
    // Adding a sub-filter, even an empty one, returns a non-null pointer and makes the filter no
    // longer empty.
    EXPECT_FALSE(all.AddFilter(MessageFilter::OR) == nullptr || all.FilterEmpty());
}

TEST_F(MessageFilterTest, LongFiltersAreReadWholeOrRefused)
{
    struct Case {
        unsigned topics;
        bool completes;
    };
    // About 16 characters each: 2,000 topics go far past a 10,000-character
    // statement, 20,000 past the connection's 256,000-byte command buffer.
    Case const cases[] = {{2000, true}, {20000, false}};
    for (auto const& test : cases) {
        MessageFilter filter(MessageFilter::OR);
        for (unsigned i = 0; i < test.topics; i++) filter.AddTopic(("u" + std::to_string(i) + "@example.com").c_str());
        // Topic c is added last, so a completed read finds its three messages, corpus entries 4, 5
        // and 6, whatever the many unknown topics do.
        filter.AddTopic(c);
        TaskReadMessages read(Database(), 100, allMessages, false, false, nullptr, &filter, 0, 0);
        RowCollector rows;
        EXPECT_EQ(test.completes, Run(read, std::ref(rows))) << test.topics;
        // A refused read yields no rows at all, not part of them.
        EXPECT_EQ(test.completes ? 3u : 0u, rows.rows.size());
    }
    // The connection goes on after a refusal.
    MessageFilter one(MessageFilter::AND);
    one.AddTopic(a);
    // Topic a selects corpus entries 0 and 1, the second being a reply in a's discussion.
    EXPECT_EQ(2u, SelectedBySql(one).size());
}

}  // namespace

// Saved filters: insert, update, reorder, delete and read, each only on the
// acting user's own filters.

#include <gtest/gtest.h>

#include <string>

#include "messages/store/task_read_filter.h"
#include "messages/store/task_write_filter.h"
#include "store_fixture.h"

namespace {


class FiltersTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A fatal failure in the base setup ends this setup before any user is added, and gtest
        // then does not run the test body.
        if (HasFatalFailure()) return;
        AddUser(alice);
        AddUser(bob);
    }

    // An id of 0 makes the write task insert; the id the task reports after running is the new
    // filter's. A failed run is only a nonfatal expectation failure, so whatever GetId then
    // reports is still returned.
    unsigned long long Add(char const* user, char const* filter, char const* text)
    {
        TaskWriteFilter write(Database(), user, 0, filter, text, false);
        EXPECT_TRUE(Run(write));
        return write.GetId();
    }
    // How the task treats these arguments is shown by the tests below: id 0 inserts; for an
    // existing id, a non-null filter with seq false updates in place; null filter and text with
    // seq true only move the filter last; null filter and text with seq false delete it.
    bool Write(char const* user, unsigned long long id, char const* filter, char const* text, bool seq)
    {
        TaskWriteFilter write(Database(), user, id, filter, text, seq);
        return Run(write);
    }
    // id, filter, text of each row read.
    Rows Read(char const* user, unsigned long long id)
    {
        Rows rows;
        TaskReadFilter read(Database(), user, id);
        // Each callback call copies the current row, then calls Next. A null filter or text
        // becomes kNull, so every row compares as plain strings, as the null text of the third
        // filter in the first test shows.
        EXPECT_TRUE(Run(read, [&](ITask*) {
            unsigned long long filterId;
            char const *filter, *text;
            read.Get(filterId, filter, text);
            rows.push_back({std::to_string(filterId), filter ? filter : kNull, text ? text : kNull});
            read.Next();
        }));
        return rows;
    }
};

TEST_F(FiltersTest, FiltersAreReadInTheirOrderAndSeqMovesOneLast)
{
    unsigned long long a = Add("Alice@example.com", "{\"tags\":[\"a\"]}", "A");
    unsigned long long b = Add(alice, "{}", "B");
    unsigned long long c = Add(alice, "{}", nullptr);
    Add(bob, "{}", "Bob's");
    // Joins the ids with a space after each, so the comparison checks order as well as membership:
    // ids 1, 2, 3 give "1 2 3 ".
    auto ids = [&](Rows const& rows) {
        std::string s;
        for (auto const& row : rows) s += row[0] + " ";
        return s;
    };
    std::string const abc = std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " ";
    EXPECT_EQ(abc, ids(Read(alice, 0)));

    ASSERT_TRUE(Write(alice, b, "{\"op\":\"or\"}", "B2", false));
    EXPECT_EQ(abc, ids(Read(alice, 0))) << "an update alone keeps the place";
    // seq true moves a from first to last, so the order becomes b, c, a.
    ASSERT_TRUE(Write(alice, a, "{}", "A2", true));
    EXPECT_EQ(std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(a) + " ", ids(Read(alice, 0)));
    // Null filter and text with seq true touch only the order: the expected rows below show b
    // last, still with the filter and text from the earlier update.
    ASSERT_TRUE(Write(alice, b, nullptr, nullptr, true));
    Rows const all = Read("ALICE@example.com", 0);
    EXPECT_EQ((Rows{{std::to_string(c), "{}", kNull}, {std::to_string(a), "{}", "A2"},
                    {std::to_string(b), "{\"op\":\"or\"}", "B2"}}),
              all);
}

TEST_F(FiltersTest, DeletedFilterReadsNothing)
{
    unsigned long long a = Add(alice, "{}", "A");
    EXPECT_EQ((Rows{{std::to_string(a), "{}", "A"}}), Read(alice, a));
    // Null filter and text with seq false delete; afterwards neither the read by id nor the read
    // of all filters returns a row.
    ASSERT_TRUE(Write(alice, a, nullptr, nullptr, false));
    EXPECT_EQ(Rows{}, Read(alice, a));
    EXPECT_EQ(Rows{}, Read(alice, 0));
    EXPECT_TRUE(Write(alice, a, nullptr, nullptr, false)) << "deleting what is gone completes";
}

// Another user's filter id addresses nothing: update, reorder and delete
// complete without touching it, and a read by id finds no row.
TEST_F(FiltersTest, AnotherUsersFilterIsUntouched)
{
    unsigned long long a = Add(alice, "{}", "A");
    unsigned long long b = Add(alice, "{}", "B");
    // Snapshots id, seq, filter and text of every row, ordered by id, so any change by the writes
    // below shows as a string difference.
    std::string const before = Value("SELECT string_agg(id || ':' || seq || ':' || filter || ':' || text, ',' ORDER "
                                     "BY id) FROM filters");
    struct Case {
        char const* what;
        char const* filter;
        char const* text;
        bool seq;
    };
    Case const cases[] = {
        {"update", "{\"x\":1}", "X", false},
        {"update and move last", "{\"x\":1}", "X", true},
        {"move last", nullptr, nullptr, true},
        {"delete", nullptr, nullptr, false},
    };
    for (auto const& c : cases) {
        EXPECT_TRUE(Write(bob, a, c.filter, c.text, c.seq)) << c.what;
        // A null acting user is tried with the same arguments and is expected to complete without
        // effect, like the other user's write.
        EXPECT_TRUE(Write(nullptr, a, c.filter, c.text, c.seq)) << c.what;
    }
    EXPECT_EQ(before, Value("SELECT string_agg(id || ':' || seq || ':' || filter || ':' || text, ',' ORDER BY id) "
                            "FROM filters"));
    EXPECT_EQ(Rows{}, Read(bob, a));
    EXPECT_EQ(Rows{}, Read(nullptr, a));
    EXPECT_EQ(2u, Read(alice, 0).size());
    // The untouched filter b can still be read by its owner under its own id.
    EXPECT_EQ(std::to_string(b), Read(alice, b)[0][0]);
}

TEST_F(FiltersTest, InsertForAUserWithoutAnObjectFails)
{
    // Only alice and bob were added in setup, so this user has no object; the insert is refused
    // and the table stays empty.
    TaskWriteFilter write(Database(), "zed@example.com", 0, "{}", "Z", false);
    EXPECT_FALSE(Run(write));
    EXPECT_EQ("0", Value("SELECT COUNT(*) FROM filters"));
}

}  // namespace

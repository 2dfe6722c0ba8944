/*
 * Drives a DatabaseSwitch over a real PostgreSQL connection and reads from the shared trace which
 * user heard which answer, and in what order. Each test queues its requests before the loop runs
 * and ends the run from an `after` hook by shutting down. RunUntilShutdown then runs the loop
 * until the owner hears DatabaseShutdown and deletes the database. The cases cover switched
 * requests interleaved with one sent straight to the database, a failing request with others
 * queued behind it, and a request with no user.
 */
#include "db/database_switch.h"

#include <string>
#include <vector>

#include "db_test_support.h"

namespace {

using Trace = std::vector<std::string>;

class DatabaseSwitchTest : public DatabaseTest {};

TEST_F(DatabaseSwitchTest, EachRequesterGetsItsOwnAnswersInIssueOrder)
{
    // The table is created over a blocking connection before the loop starts. BIGSERIAL makes the
    // first insert's id 1, which is checked at the end.
    Direct(server, scratch->name).Query("CREATE TABLE t (id BIGSERIAL, v TEXT)");
    RecordingUser a(trace, "a"), b(trace, "b"), c(trace, "c"), other(trace, "other");
    IDatabase* db = Open(Owner());
    DatabaseSwitch sw(db);
    sw.InsertSQL(&a, "INSERT INTO t (v) VALUES (%s)", "x");
    // This request bypasses the switch. The trace shows it answered between a's insert and b's
    // rows, in the order the requests were issued.
    db->ExecSQL(&other, DP_EXEC_FETCH_ALL, "SELECT 'other'");
    // Flags 0 yields single-row results: b records each row and then "eot", fetching the next row
    // each time.
    sw.ExecSQL(&b, 0, "SELECT g FROM generate_series(1, 2) g");
    sw.BeginTransaction(&c, nullptr);
    sw.ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT v FROM t");
    sw.EndTransaction(&b, false);
    sw.PrepareStatement(&c, "SELECT %s");
    // The hook is set on c's last request, the prepare. Its answer is the final event before
    // shutdown.
    c.after = [&](std::string const& event) {
        if (event == "prepared") db->Shutdown();
    };
    RunUntilShutdown(db);

    // B's stream comes through one dataset; A's next answer only after it is deleted.
    EXPECT_EQ(trace, (Trace{"owner:connected", "a:insert", "other:rows:other", "b:row:1", "b:row:2", "b:eot",
                            "c:begin", "a:rows:x", "b:end", "c:prepared", "owner:shutdown:DB_OK"}));
    // b receives two rows plus the end-of-table call; its "end" reply brings no dataset. Pointers
    // 0 and 2 are equal, so all of b's rows arrive through one dataset object.
    ASSERT_EQ(b.datasets.size(), 3u);
    EXPECT_EQ(b.datasets[0], b.datasets[2]);
    EXPECT_EQ(a.ids, std::vector<unsigned long long>{1});
}

TEST_F(DatabaseSwitchTest, AnErrorReachesOnlyTheFrontRequester)
{
    RecordingUser a(trace, "a"), b(trace, "b"), c(trace, "c"), d(trace, "d");
    IDatabase* db = Open(Owner());
    DatabaseSwitch sw(db);
    // Division by zero fails on the server. Per the trace, b and c are never answered and only a
    // hears the error.
    sw.ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT 1/0");
    sw.ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT 'b'");
    sw.ExecSQL(&c, DP_EXEC_FETCH_ALL, "SELECT 'c'");
    // The switch's queue is empty again: its next request is served.
    a.after = [&](std::string const& event) {
        if (event == "error:DB_ERR_SQL_COMMAND_FAILED") sw.ExecSQL(&d, DP_EXEC_FETCH_ALL, "SELECT 'd'");
    };
    // d's first event, its rows, shuts the database down.
    d.after = [&](std::string const&) { db->Shutdown(); };
    RunUntilShutdown(db);

    EXPECT_EQ(trace,
              (Trace{"owner:connected", "a:error:DB_ERR_SQL_COMMAND_FAILED", "d:rows:d", "owner:shutdown:DB_OK"}));
}

TEST_F(DatabaseSwitchTest, ARequestWithoutUserGoesToTheDatabaseOwner)
{
    IDatabase* db = Open(Owner());
    DatabaseSwitch sw(db);
    // With a null user, the trace shows the answer delivered to the database's owner.
    sw.ExecSQL(nullptr, DP_EXEC_FETCH_ALL, "SELECT 'owner'");
    // Keeps the owner's default hook, which stops the loop on shutdown, and calls it after the
    // check.
    auto stop = Owner().after;
    Owner().after = [&](std::string const& event) {
        if (event == "rows:owner") {
            EXPECT_TRUE(sw.Connected());
            // Shutting down through the switch ends in the owner hearing shutdown:DB_OK, which
            // stops the loop.
            sw.Shutdown();
        }
        stop(event);
    };
    RunUntilShutdown(db);
    EXPECT_EQ(trace, (Trace{"owner:connected", "owner:rows:owner", "owner:shutdown:DB_OK"}));
}

}  // namespace

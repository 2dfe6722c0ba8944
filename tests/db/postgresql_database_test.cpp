/*
 * Checks the PostgreSQL database class against a live server by driving it through the IDatabase
 * interface and comparing the ordered trace of user and owner events with an expected list. Each
 * test sets up a table or session with a separate direct connection, queues commands on an
 * instance made by Open (connected) or Create (not yet connected), and calls RunUntilShutdown. The
 * loop runs until a callback, usually set by ShutdownAfter, calls Shutdown. The trace, the
 * recorded log lines in capture and the owner callbacks are fixture state shared by every step of
 * a test, so cases that loop reset trace and capture first.
 */
#include "db/postgresql_database.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db_test_support.h"

namespace {

using Trace = std::vector<std::string>;

// Fixture whose helper ends a test as soon as a chosen user event has been recorded.
class PostgreSQLDatabaseTest : public DatabaseTest {
protected:
    // Ends the run when `user` records `event`.
    void ShutdownAfter(RecordingUser& user, std::string const& event, IDatabase* db)
    {
        // The lambda captures db and a copy of the event text, so it stays valid after
        // ShutdownAfter returns; only an exact match shuts down.
        user.after = [db, event](std::string const& e) {
            if (e == event) db->Shutdown();
        };
    }
};

// A user that hands each dataset to a function and deletes it afterwards.
class ReadingUser : public UDatabase {
public:
    // A test that uses this user ends after its first result, because the callback shuts the
    // instance down itself.
    explicit ReadingUser(std::function<void(IDataSet*)> read) : read(std::move(read)) {}
    // Any error reported to this user fails the test, since these tests expect only results.
    void DatabaseError(IDatabase*, db_error_t error) override { ADD_FAILURE() << DbErrorName(error); }
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override
    {
        read(dataset);
        // The user owns each dataset it is handed and must delete it after reading it.
        delete dataset;
        db->Shutdown();
    }
    std::function<void(IDataSet*)> read;
};

// Commands queued before Connect wait for the connection and then run in order with those queued
// after it.
TEST_F(PostgreSQLDatabaseTest, CommandsQueuedBeforeTheConnectionRunInOrderAfterIt)
{
    Direct(server, scratch->name).Query("CREATE TABLE t (id BIGSERIAL, v TEXT)");
    RecordingUser a(trace, "a"), b(trace, "b"), c(trace, "c");
    // Create gives an unconnected instance, so a's command is queued before the connection exists.
    IDatabase* db = Create(Owner());
    db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT %u, %s", 1u, "one");
    Connect(db);
    db->InsertSQL(&b, "INSERT INTO t (v) VALUES (%s)", "x");
    db->ExecSQL(&c, DP_EXEC_FETCH_ALL, "SELECT v FROM t");
    ShutdownAfter(c, "rows:x", db);
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:rows:1|one", "b:insert", "c:rows:x", "owner:shutdown:DB_OK"}));
    // The BIGSERIAL column starts at 1, so the single insert is expected to report the id 1.
    EXPECT_EQ(b.ids, std::vector<unsigned long long>{1});
}

// While a holds a transaction, b's command queued in between waits until a ends it.
TEST_F(PostgreSQLDatabaseTest, ATransactionHoldsTheQueueForItsUser)
{
    Direct(server, scratch->name).Query("CREATE TABLE t (v TEXT)");
    RecordingUser a(trace, "a"), b(trace, "b");
    IDatabase* db = Open(Owner());
    db->BeginTransaction(&a, nullptr);
    db->ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT count(*) FROM t");
    // Sent through ExecSQL, the INSERT returns no rows, which the trace records as "rows:" with
    // nothing after it.
    db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "INSERT INTO t VALUES ('a1')");
    a.after = [&](std::string const& event) {
        // Commands that the holder issues from within the transaction come first too.
        if (event == "rows:") db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT count(*) FROM t");
        // The nested count sees the row inserted inside the transaction. Ending with false keeps
        // the row, as b later counts 1.
        if (event == "rows:1") db->EndTransaction(&a, false);
    };
    ShutdownAfter(b, "rows:1", db);
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:begin", "a:rows:", "a:rows:1", "a:end", "b:rows:1",
                            "owner:shutdown:DB_OK"}));
}

// A begin that carries a lock command must produce one "begin" event, not one for BEGIN and
// another for the LOCK.
TEST_F(PostgreSQLDatabaseTest, ALockTableCommandAnswersTheBeginOnce)
{
    Direct(server, scratch->name).Query("CREATE TABLE t (v TEXT)");
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    db->BeginTransaction(&a, "LOCK TABLE t IN EXCLUSIVE MODE");
    db->EndTransaction(&a, true);
    ShutdownAfter(a, "end", db);
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:begin", "a:end", "owner:shutdown:DB_OK"}));
}

TEST_F(PostgreSQLDatabaseTest, AUniqueViolationFailsOnlyItsUser)
{
    Direct(server, scratch->name).Query("CREATE TABLE t (id BIGSERIAL, v TEXT UNIQUE)");
    RecordingUser a(trace, "a"), b(trace, "b");
    IDatabase* db = Open(Owner());
    db->BeginTransaction(&a, nullptr);
    db->ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT count(*) FROM t");
    // The second identical value breaks the UNIQUE constraint. a's later SELECT and its
    // EndTransaction then produce no events at all.
    db->InsertSQL(&a, "INSERT INTO t (v) VALUES (%s)", "same");
    db->InsertSQL(&a, "INSERT INTO t (v) VALUES (%s)", "same");
    db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT 'dropped'");
    db->EndTransaction(&a, false);
    std::string message;
    a.after = [&](std::string const& event) {
        // The message is read inside the error callback, while it still belongs to this failure.
        if (event == "error:DB_ERR_SQL_COMMAND_FAILED") message = db->GetLastErrorMessage();
    };
    ShutdownAfter(b, "rows:0", db);
    RunUntilShutdown(db);

    // B ran after the silent ROLLBACK: the first insert is gone too.
    EXPECT_EQ(trace, (Trace{"owner:connected", "a:begin", "a:insert", "a:error:DB_ERR_SQL_COMMAND_FAILED",
                            "b:rows:0", "owner:shutdown:DB_OK"}));
    EXPECT_NE(message.find("duplicate key"), std::string::npos) << message;
    // The captured log must name the failing SQLSTATE, here the unique violation.
    EXPECT_TRUE(capture.Contains("::LastCommandFailed (23505)"));
    EXPECT_TRUE(capture.Contains("::DatabaseError error: DB_ERR_SQL_COMMAND_FAILED"));
}

// Only a server or connection failure ends the connection (it is the
// instance's only one): a cancelled statement, a program limit, a raised
// exception or a sub-select of many rows fail their user only.
TEST_F(PostgreSQLDatabaseTest, OnlyAServerFailureEndsTheConnection)
{
    // The function calls itself without end, so the server stops it with the stack depth error
    // listed for it below.
    Direct(server, scratch->name)
        .Query("CREATE FUNCTION deep(n integer) RETURNS integer LANGUAGE plpgsql AS "
               "$$ BEGIN RETURN deep(n + 1); END $$");
    // Builds concat(0,1,...,100), a call with 101 arguments, more than the server allows for one
    // function call.
    std::string manyArguments = "SELECT concat(0";
    for (int i = 1; i <= 100; i++) manyArguments += "," + std::to_string(i);
    manyArguments += ")";
    // For every case except the backend termination, only a fails: a's second command is dropped,
    // and b still runs on the same connection.
    Trace const commandFails{"owner:connected", "s:rows:", "a:error:DB_ERR_SQL_COMMAND_FAILED", "b:rows:b",
                             "owner:shutdown:DB_OK"};
    struct Case {
        char const* sqlstate;
        std::string sql;
        Trace expected;
    } const cases[] = {
        {"22012", "SELECT 1/0", commandFails},
        {"57014", "SELECT pg_sleep(10)", commandFails},
        {"54001", "SELECT deep(0)", commandFails},
        {"54023", manyArguments, commandFails},
        {"P0001", "DO $$ BEGIN RAISE EXCEPTION 'stop'; END $$", commandFails},
        {"21000", "SELECT (SELECT g FROM generate_series(1, 2) g)", commandFails},
        {"57P01", "SELECT pg_terminate_backend(pg_backend_pid())",
         {"owner:connected", "s:rows:", "a:error:DB_ERR_SERVER_ERROR", "b:error:DB_ERR_SERVER_ERROR",
          "owner:shutdown:DB_ERR_SERVER_ERROR"}},
    };
    // Each case gets a fresh instance. trace and capture are cleared first so the expectations see
    // only this case's events.
    for (Case const& test : cases) {
        SCOPED_TRACE(test.sqlstate);
        trace.clear();
        capture.lines.clear();
        NewLoop();
        RecordingUser s(trace, "s"), a(trace, "a"), b(trace, "b");
        IDatabase* db = Open(Owner());
        // The 200 ms limit makes pg_sleep(10) end as a cancelled statement rather than keep the
        // case waiting for ten seconds.
        db->ExecSQL(&s, DP_EXEC_FETCH_ALL, "SET statement_timeout = 200");
        db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "%q", test.sql.c_str());
        db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT 'dropped'");
        db->ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT 'b'");
        ShutdownAfter(b, "rows:b", db);
        RunUntilShutdown(db);
        EXPECT_EQ(trace, test.expected);
        // Whatever the outcome, the log must name the case's SQLSTATE.
        EXPECT_TRUE(capture.Contains(std::string("::LastCommandFailed (") + test.sqlstate + ")"));
    }
}

// The settings that the formatter and the texts rely on come with the
// connection request, whatever the database's defaults: nothing is sent, and
// nothing waited for, when the connection completes.
TEST_F(PostgreSQLDatabaseTest, TheSessionSettingsComeWithTheConnectionRequest)
{
    // Sets database defaults opposite to what the instance needs, so the test shows that the
    // instance's own settings override them.
    Direct(server, scratch->name)
        .Query("ALTER DATABASE \"" + scratch->name +
               "\" SET standard_conforming_strings = off; ALTER DATABASE \"" + scratch->name +
               "\" SET client_encoding = 'LATIN1'");
    RecordingUser a(trace, "a");
    IDatabase* db = Create(Owner());
    std::string sentAtConnect = "(not connected)";
    // Keeps the owner's existing callback and chains it, so the owner's events are still recorded
    // and the run can still stop.
    auto stop = Owner().after;
    Owner().after = [&](std::string const& event) {
        // At the moment of connection, lists the last query of every other session on this
        // database. An empty result means the instance sent nothing after connecting.
        if (event == "connected")
            sentAtConnect = Direct(server, scratch->name)
                                .Query("SELECT COALESCE(string_agg(query, ';'), '') FROM pg_stat_activity WHERE "
                                       "datname = current_database() AND pid <> pg_backend_pid()");
        stop(event);
    };
    Connect(db);
    // Holds a backslash, quotes and a non-ASCII letter. It must come back unchanged, and its
    // length is 10 characters: a, backslash, quote, space, O, R, space, quote, b and the accented
    // u.
    char const* text = "a\\' OR 'b\u00fc";
    db->ExecSQL(&a, DP_EXEC_FETCH_ALL,
                "SELECT current_setting('standard_conforming_strings'), current_setting('client_encoding'), %s, "
                "length(%s)",
                text, text);
    a.after = [db](std::string const&) { db->Shutdown(); };
    RunUntilShutdown(db);

    EXPECT_EQ(sentAtConnect, "");
    EXPECT_EQ(trace, (Trace{"owner:connected", std::string("a:rows:on|UTF8|") + text + "|10", "owner:shutdown:DB_OK"}));
}

// Timer user that forwards each timeout to a replaceable function.
class CallTimer : public UTimer {
public:
    void TimerOnTimeout(ITimer*) override { call(); }
    std::function<void()> call;
};

// A statement longer than the socket takes at once, to a server that reads
// nothing (its backend stopped), must not hold up the loop in a write: a
// timer fires while the statement waits, and the statement is answered once
// the server reads again. A thread lets the backend go on after ten seconds
// whatever happens, so that a loop caught in a write ends too.
TEST_F(PostgreSQLDatabaseTest, ALongStatementToAServerThatDoesNotReadLeavesTheLoopRunning)
{
    RecordingUser p(trace, "p"), a(trace, "a");
    IDatabase* db = Open(Owner());
    // 250000 bytes is the statement body that the stopped backend cannot take in before the socket
    // fills.
    std::string const text(250000, 'x');
    pid_t backend = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, released = false;
    // Under the lock: lets the backend go on; false when it went on already.
    auto release = [&] {
        // Only the first caller resumes the backend and gets true. A later caller, or the safety
        // thread after it, gets false and sends no signal.
        bool first = !released;
        if (first && backend) kill(backend, SIGCONT);
        released = true;
        return first;
    };
    // Waits up to ten seconds for done, then resumes the backend in any case, so a loop blocked in
    // a write ends rather than hangs.
    std::thread safety([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
        release();
    });
    CallTimer user;
    ITimer timer(iomux, &user);
    user.call = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Logging "timer" rather than "timer:late" proves that the timer, firing while the
        // statement was pending, resumed the backend before the safety thread could.
        trace.push_back(release() ? "timer" : "timer:late");
    };
    db->ExecSQL(&p, DP_EXEC_FETCH_ALL, "SELECT pg_backend_pid()");
    p.after = [&](std::string const& event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The event is "rows:" followed by the pid, so skipping five characters leaves the
            // backend's process id.
            backend = pid_t(std::stoi(event.substr(5)));
            // The pid is set under the lock so that release, on either thread, sees it before
            // sending SIGCONT.
            ASSERT_EQ(kill(backend, SIGSTOP), 0);
        }
        // Queued only after the backend is stopped, so the long statement meets a server that
        // reads nothing.
        db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT length(%s)", text.c_str());
        // 200 ms is far below the safety thread's ten seconds.
        timer.Start(200);
    };
    ShutdownAfter(a, "rows:250000", db);
    RunUntilShutdown(db);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // done is set under the mutex before the notification, so the safety thread's wait
        // predicate cannot miss it.
        done = true;
    }
    changed.notify_all();
    // Joined before the locals it captures by reference go out of scope.
    safety.join();

    EXPECT_EQ(trace, (Trace{"owner:connected", "p:rows:" + std::to_string(backend), "timer", "a:rows:250000",
                            "owner:shutdown:DB_OK"}));
}

// Wraps the varargs into a va_list so the test can reach the V form of ExecSQL.
void CallExecSQLV(IDatabase* db, UDatabase* user, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    db->ExecSQLV(user, DP_EXEC_FETCH_ALL, format, args);
    va_end(args);
}

// Same wrapping as CallExecSQLV, for InsertSQLV.
void CallInsertSQLV(IDatabase* db, UDatabase* user, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    db->InsertSQLV(user, format, args);
    va_end(args);
}

// After Shutdown, every request must be refused at once, inside the call itself, with the shutdown
// error and a message naming the call.
TEST_F(PostgreSQLDatabaseTest, RequestsAfterShutdownAreRefusedFromWithinTheCall)
{
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    // Preparing first gives a statement for the two cases that take an IPreparedStatement.
    db->PrepareStatement(&a, "SELECT %u");
    struct Case {
        char const* name;
        std::function<void(IPreparedStatement*)> call;
        bool toOwner;
    } const cases[] = {
        {"Connect()", [&](IPreparedStatement*) { Connect(db); }, true},
        {"ExecSQL()", [&](IPreparedStatement*) { db->ExecSQL(&a, 0, "SELECT 1"); }, false},
        {"ExecSQLV()", [&](IPreparedStatement*) { CallExecSQLV(db, &a, "SELECT %u", 1u); }, false},
        {"InsertSQL()", [&](IPreparedStatement*) { db->InsertSQL(&a, "INSERT"); }, false},
        {"InsertSQLV()", [&](IPreparedStatement*) { CallInsertSQLV(db, &a, "INSERT %s", "x"); }, false},
        {"BeginTransaction()", [&](IPreparedStatement*) { db->BeginTransaction(&a, nullptr); }, false},
        {"EndTransaction()", [&](IPreparedStatement*) { db->EndTransaction(&a, true); }, false},
        {"PrepareStatement()", [&](IPreparedStatement*) { db->PrepareStatement(&a, "SELECT 1"); }, false},
        {"UnlockQueue()", [&](IPreparedStatement*) { static_cast<PostgreSQLDatabase*>(db)->UnlockQueue(&a); },
         false},
        {"ExecSQL(<IPreparedStatement>)", [&](IPreparedStatement* s) { db->ExecSQL(&a, 0, s); }, false},
        {"InsertSQL(<IPreparedStatement>)", [&](IPreparedStatement* s) { db->InsertSQL(&a, s); }, false},
        {"ExecSQL()", [&](IPreparedStatement*) { db->ExecSQL(nullptr, 0, "SELECT 1"); }, true},
    };
    // Everything runs inside the "prepared" callback, where Shutdown has just been called and the
    // instance has not finished shutting down.
    a.after = [&](std::string const& event) {
        if (event != "prepared") return;
        db->Shutdown();
        for (Case const& test : cases) {
            size_t before = trace.size();
            test.call(a.statements[0].get());
            // Exactly one new trace entry per call shows that the refusal was reported
            // synchronously.
            ASSERT_EQ(trace.size(), before + 1) << test.name;
            // Calls without a user, Connect and ExecSQL with a null user, report to the owner. All
            // others report to a.
            EXPECT_EQ(trace.back(), std::string(test.toOwner ? "owner" : "a") + ":error:DB_ERR_SHUTDOWN_STATE");
            EXPECT_EQ(db->GetLastErrorMessage(),
                      std::string("Tried to call ") + test.name + " while database system is in shutdown state");
        }
        // Releases the prepared statement before the shutdown completes.
        a.statements.clear();
    };
    RunUntilShutdown(db);

    EXPECT_EQ(trace.front(), "owner:connected");
    EXPECT_EQ(trace.back(), "owner:shutdown:DB_OK");
    EXPECT_TRUE(capture.Contains("::DatabaseError error: DB_ERR_SHUTDOWN_STATE"));
}

// With flags 0 the rows are handed over one at a time, each as its own callback, followed by one
// end-of-table callback.
TEST_F(PostgreSQLDatabaseTest, SingleRowModeHandsOverOneDatasetPerRowAndOnceMoreAtTheEnd)
{
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    db->ExecSQL(&a, 0, "SELECT g, 'r' || g FROM generate_series(1, 3) g");
    ShutdownAfter(a, "eot", db);
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:row:1|r1", "a:row:2|r2", "a:row:3|r3", "a:eot",
                            "owner:shutdown:DB_OK"}));
    ASSERT_EQ(a.datasets.size(), 4u);
    // Every callback is expected to receive the same dataset pointer, advanced in place: four
    // callbacks here, three rows and the end.
    for (IDataSet* dataset : a.datasets) EXPECT_EQ(dataset, a.datasets[0]);
}

TEST_F(PostgreSQLDatabaseTest, ALongStreamArrivesWholeAndInOrder)
{
    unsigned const count = 5000;
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    db->ExecSQL(&a, 0, "SELECT g, repeat('x', 100) FROM generate_series(1, %u) g", count);
    ShutdownAfter(a, "eot", db);
    RunUntilShutdown(db);

    // 5000 row entries plus "owner:connected", "a:eot" and the owner's shutdown entry gives count
    // + 3.
    ASSERT_EQ(trace.size(), count + 3);
    std::string const text(100, 'x');
    for (unsigned i = 1; i <= count; i++) EXPECT_EQ(trace[i], "a:row:" + std::to_string(i) + "|" + text);
}

TEST_F(PostgreSQLDatabaseTest, DeletingTheDatasetMidStreamDropsTheRestOfTheRows)
{
    RecordingUser a(trace, "a"), b(trace, "b");
    // Makes a stop after its second row, which the trace marks as "row:2:stop".
    a.stopAfterRows = 2;
    IDatabase* db = Open(Owner());
    // With 100000 rows, the remaining rows are still streaming when a stops, so the test shows
    // they are discarded before b's command runs.
    db->ExecSQL(&a, 0, "SELECT g FROM generate_series(1, 100000) g");
    db->ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT 'next'");
    ShutdownAfter(b, "rows:next", db);
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:row:1", "a:row:2:stop", "b:rows:next", "owner:shutdown:DB_OK"}));
}

TEST_F(PostgreSQLDatabaseTest, ValuesConvertFromTheirText)
{
    IDatabase* db = Open(Owner());
    // Checks each column getter against one row whose columns are all text or bytea literals.
    ReadingUser reader([](IDataSet* dataset) {
        ASSERT_FALSE(dataset->Eot());
        struct Bool {
            char const* column;
            bool expected;
        } const bools[] = {{"upper", true}, {"t", true},   {"one", true},   {"mixed", true},
                           {"yes", false},  {"eleven", false}, {"null", false}, {"empty", false}};
        for (Bool const& b : bools) EXPECT_EQ(dataset->GetBoolValue(b.column), b.expected) << b.column;

        ASSERT_EQ(dataset->GetDataSize("bytes"), 3u);
        unsigned char const* bytes = dataset->GetDataValue("bytes");
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), (std::vector<unsigned char>{0x00, 0xff, 0x10}));
        EXPECT_EQ(dataset->GetDataSize("nobytes"), 0u);
        // An empty bytea gives size 0 and a null pointer, not an empty buffer.
        EXPECT_EQ(dataset->GetDataValue("nobytes"), nullptr);

        // "0x10" is read as hexadecimal 16, and "010" as octal 8.
        EXPECT_EQ(dataset->GetIntValue("hex"), 16);
        EXPECT_EQ(dataset->GetIntValue("octal"), 8);
        EXPECT_EQ(dataset->GetULong64Value("big"), 18446744073709551615ull);
        EXPECT_EQ(dataset->GetLong64Value("negative"), -9223372036854775807ll);
        EXPECT_DOUBLE_EQ(dataset->GetDoubleValue("real"), 2.5);
        EXPECT_STREQ(dataset->GetStringValue("null"), "");
        // A NULL reads as "" through GetStringValue and as nullptr through GetStringValueWithNull.
        EXPECT_EQ(dataset->GetStringValueWithNull("null"), nullptr);
        EXPECT_STREQ(dataset->GetStringValueWithNull("empty"), "");
        EXPECT_TRUE(dataset->ColumnIsNull("null"));
        EXPECT_FALSE(dataset->ColumnIsNull("empty"));
        EXPECT_STREQ(dataset->GetColumnName(0), "upper");
        // Column ids count from 0 in select order, so "bytes", the ninth column, is 8.
        EXPECT_EQ(dataset->GetColumnID("bytes"), 8);
        dataset->Next();
        // The query yields exactly one row, so one Next reaches the end.
        EXPECT_TRUE(dataset->Eot());
    });
    db->ExecSQL(&reader, DP_EXEC_FETCH_ALL,
                "SELECT 'TRUE' AS upper, 't' AS t, '1' AS one, 'tRuE' AS mixed, 'yes' AS yes, '11' AS eleven, "
                "NULL AS null, '' AS empty, '\\x00ff10'::bytea AS bytes, ''::bytea AS nobytes, '0x10' AS hex, "
                "'010' AS octal, '18446744073709551615' AS big, -9223372036854775807 AS negative, 2.5 AS real");
    // No explicit Shutdown is needed: ReadingUser shuts the instance down after its result.
    RunUntilShutdown(db);
}

TEST_F(PostgreSQLDatabaseTest, AffectedRowsAreCounted)
{
    Direct(server, scratch->name).Query("CREATE TABLE t (v INTEGER); INSERT INTO t SELECT generate_series(1, 7)");
    IDatabase* db = Open(Owner());
    unsigned long long affected = 0;
    ReadingUser reader([&](IDataSet* dataset) { affected = dataset->GetAffectedRows(); });
    db->ExecSQL(&reader, DP_EXEC_FETCH_ALL, "UPDATE t SET v = v + 1 WHERE v > %i", 2);
    RunUntilShutdown(db);
    // Of the values 1 to 7, the five above 2 are updated, so 5 affected rows.
    EXPECT_EQ(affected, 5u);
}

// A socket folder whose name has colons of its own, reaching the server as
// the port number 5433: the address is cut at its last colon only.
class ColonFolder {
public:
    explicit ColonFolder(std::string const& socketFolder)
    {
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder.
        char name[] = "/tmp/messages-db-address-XXXXXX";
        if (!mkdtemp(name)) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        top = name;
        folder = top + "/a:b";
        // The link lets the server's port-5432 socket be reached under a name for port 5433 inside
        // a folder whose name has a colon.
        link = folder + "/.s.PGSQL.5433";
        if (mkdir(folder.c_str(), 0700) != 0 || symlink((socketFolder + "/.s.PGSQL.5432").c_str(), link.c_str()) != 0)
            ADD_FAILURE() << "cannot make " << link;
    }
    // Removes the link, then the two folders, innermost first, so each rmdir finds its folder
    // empty.
    ~ColonFolder()
    {
        unlink(link.c_str());
        rmdir(folder.c_str());
        rmdir(top.c_str());
    }
    std::string top, folder, link;
};

TEST_F(PostgreSQLDatabaseTest, TheAddressNamesHostAndPort)
{
    // For a socket folder, the part after the colon is the port number that libpq puts into the
    // socket file name.
    std::string port = server.host + ":5432";
    std::string wrongPort = server.host + ":1";
    ColonFolder colons(server.host);
    std::string manyColons = colons.folder + ":5433";
    struct Case {
        char const* address;
        char const* password;
        Trace expected;
    } const cases[] = {
        {port.c_str(), nullptr, {"owner:connected", "a:rows:1", "owner:shutdown:DB_OK"}},
        {manyColons.c_str(), nullptr, {"owner:connected", "a:rows:1", "owner:shutdown:DB_OK"}},
        // No host and no port: libpq's defaults, here the environment.
        {"", nullptr, {"owner:connected", "a:rows:1", "owner:shutdown:DB_OK"}},
        {wrongPort.c_str(), nullptr, {"a:error:DB_ERR_CONNECT_FAILED", "owner:shutdown:DB_ERR_CONNECT_FAILED"}},
        {server.host.c_str(), "wrong", {"a:error:DB_ERR_CONNECT_FAILED", "owner:shutdown:DB_ERR_CONNECT_FAILED"}},
    };
    // Makes libpq's default host the server's socket folder for the empty-address case. It is
    // unset after the loop so later tests are unaffected.
    setenv("PGHOST", server.host.c_str(), 1);
    for (Case const& test : cases) {
        trace.clear();
        NewLoop();
        RecordingUser a(trace, "a");
        IDatabase* db = Create(Owner());
        // Connect is given this case's password and address. For both failing cases, no owner
        // "connected" event appears and a's queued command reports the connection failure.
        Connect(db, test.password, test.address);
        db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT 1");
        ShutdownAfter(a, "rows:1", db);
        RunUntilShutdown(db);
        EXPECT_EQ(trace, test.expected) << test.address;
    }
    unsetenv("PGHOST");
}

TEST_F(PostgreSQLDatabaseTest, AStatementTooLongForTheBufferIsRefusedNotCut)
{
    // huge alone fills the whole buffer, so "SELECT length(" plus it cannot fit.
    std::string huge(PostgreSQLDatabase::SQL_BUFFER_SIZE, 'x');
    std::string nearlyFull(PostgreSQLDatabase::SQL_BUFFER_SIZE - 40, 'x');
    RecordingUser a(trace, "a"), b(trace, "b"), c(trace, "c");
    IDatabase* db = Open(Owner());
    db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT length(%s)", huge.c_str());
    // a's first command fails on the buffer, and this second command from a produces no event.
    db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT 'dropped'");
    // Fits as a query, but not with " RETURNING id" after it.
    db->InsertSQL(&b, "SELECT %s", nearlyFull.c_str());
    // Shows that the same text fits when used as a plain query.
    db->ExecSQL(&c, DP_EXEC_FETCH_ALL, "SELECT length(%s)", nearlyFull.c_str());
    ShutdownAfter(c, "rows:" + std::to_string(nearlyFull.size()), db);
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:error:DB_ERR_SQL_COMMAND_FAILED", "b:error:DB_ERR_SQL_COMMAND_FAILED",
                            "c:rows:" + std::to_string(nearlyFull.size()), "owner:shutdown:DB_OK"}));
    // The refusal is logged, and the statement is not sent cut short.
    EXPECT_TRUE(capture.Contains("ExecSQLV Buffer overflow while building SQL command"));
}

TEST_F(PostgreSQLDatabaseTest, ARequestWithoutUserIsAnsweredToTheOwner)
{
    IDatabase* db = Open(Owner());
    // With no user, the result goes to the owner.
    db->ExecSQL(nullptr, DP_EXEC_FETCH_ALL, "SELECT 'mine'");
    // Chains the owner's previous callback so its events still reach the trace.
    auto stop = Owner().after;
    Owner().after = [&](std::string const& event) {
        if (event == "rows:mine") db->Shutdown();
        stop(event);
    };
    RunUntilShutdown(db);
    EXPECT_EQ(trace, (Trace{"owner:connected", "owner:rows:mine", "owner:shutdown:DB_OK"}));
}

TEST_F(PostgreSQLDatabaseTest, ShutdownWaitsForQueuedCommandsAndLogsItsSteps)
{
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT 1");
    db->ExecSQL(&a, 0, "SELECT 2");
    // Shutdown is requested right after queuing, yet both queued commands still produce their
    // results before the owner's shutdown event.
    db->Shutdown();
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:rows:1", "a:row:2", "a:eot", "owner:shutdown:DB_OK"}));
    // Each of these log fragments must appear in the captured log, covering connect, execution,
    // result, shutdown and destruction.
    for (char const* line :
         {"::Connect address:", "::DatabaseConnectComplete", "::Shutdown error:NONE", "::ExecSQLV user:",
          "::DatabaseExecSQLResult dataset: ", "::DatabaseShutdown reason: DB_OK", "::~PostgreSQLDatabase"})
        EXPECT_TRUE(capture.Contains(line)) << line;
}

}  // namespace

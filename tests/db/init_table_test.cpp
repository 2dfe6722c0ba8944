/*
 * Runs TaskPostgreSQLInitTable and TaskPostgreSQLInitEnum on a scratch database through a
 * RecordingSwitch that logs each statement's text. The tests then compare the exact statement
 * sequence and the resulting schema. RunTasks uses a new loop and connection for each run and
 * starts the first task when the owner hears "connected". TaskComplete and TaskFailed record an
 * outcome, delete the task and start the next one; with none left the database shuts down, and the
 * owner's hook stops the loop. Repeated runs show what a task issues once the schema already
 * exists.
 */
#include "db/init_table.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/database_switch.h"
#include "db/init_enum.h"
#include "db_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Passes everything on and keeps the text of each statement; shuts the
// database down once it has passed on the statement `shutdownAfter`.
class RecordingSwitch : public DatabaseSwitch {
public:
    explicit RecordingSwitch(IDatabase* database) : DatabaseSwitch(database) {}
    void ExecSQLV(UDatabase* user, unsigned int flags, char const* format, va_list args) override
    {
        char text[8192];
        va_list copy;
        // The argument list is consumed twice, once here to print the text and once by the base,
        // so a copy is formatted.
        va_copy(copy, args);
        GetDatabase()->QueryPrintV(text, sizeof(text), format, copy);
        va_end(copy);
        statements.push_back(text);
        DatabaseSwitch::ExecSQLV(user, flags, format, args);
        // The shutdown starts only after the statement has been passed on, so that statement is
        // already queued when the database begins to shut down.
        if (statements.back() == shutdownAfter) GetDatabase()->Shutdown();
    }
    Strings statements;
    std::string shutdownAfter;
};

// Tasks are built per run because each run has a new switch for them to use as their database.
typedef std::function<ITask*(IDatabase*)> MakeTask;

ITask* Items(IDatabase* db, bool extra)
{
    TaskPostgreSQLInitTable* task = new TaskPostgreSQLInitTable(db, "items");
    task->AddColumn("id", "BIGSERIAL");
    task->AddColumn("name", "TEXT NOT NULL");
    task->AddColumn("count", "INTEGER DEFAULT 0");
    // The '%' in the default checks that it survives query formatting. The insert check reads back
    // "x%".
    if (extra) task->AddColumn("extra", "VARCHAR(10) DEFAULT 'x%'");
    task->AddConstraint("items_pkey", "PRIMARY KEY (id)");
    task->AddConstraint("items_name_unique", "UNIQUE (name)");
    task->AddIndex("items_count_index", "count", false);
    task->AddIndex("items_lower_name", "lower(name)", true);
    return task;
}

ITask* Mood(IDatabase* db, bool extra)
{
    TaskPostgreSQLInitEnum* task = new TaskPostgreSQLInitEnum(db, "mood");
    task->AddValue("happy");
    // The apostrophe comes out doubled in the CREATE TYPE statement.
    task->AddValue("it's fine");
    if (extra) task->AddValue("sad");
    return task;
}

class InitTest : public DatabaseTest, public UTask {
protected:
    // Runs the tasks one after the other on a new connection; returns "complete"
    // or "failed" for each.
    Strings RunTasks(std::vector<MakeTask> tasks, std::string const& shutdownAfter = "")
    {
        NewLoop();
        trace.clear();
        outcomes.clear();
        pending = tasks;
        db = Open(Owner());
        // The tasks get the switch, not the connection, so every statement they send is logged.
        sw.reset(new RecordingSwitch(db));
        sw->shutdownAfter = shutdownAfter;
        Owner().after = [this](std::string const& event) {
            if (event == "connected") Next();
            if (event.compare(0, 9, "shutdown:") == 0) iomux->Shutdown();
        };
        RunUntilShutdown(db);
        // The statements are copied out before the switch is deleted.
        statements = sw->statements;
        sw.reset();
        return outcomes;
    }

    void Next()
    {
        // With no tasks left the database shuts down, and the owner's "shutdown:" event stops the
        // loop.
        if (pending.empty()) return db->Shutdown();
        ITask* task = pending.front()(sw.get());
        // The factory is removed before Start, because Start can report failure synchronously.
        // That report reaches Next again, which must then see the following task.
        pending.erase(pending.begin());
        task->Start(this);
    }
    void TaskComplete(ITask* task) override { Done(task, "complete"); }
    void TaskFailed(ITask* task) override { Done(task, "failed"); }
    void Done(ITask* task, char const* outcome)
    {
        outcomes.push_back(outcome);
        delete task;
        Next();
    }

    std::vector<MakeTask> pending;
    Strings outcomes;
    Strings statements;
    IDatabase* db = nullptr;
    std::unique_ptr<RecordingSwitch> sw;
};

// The catalogue statements a table task issues, in order. Expected sequences compare exact text,
// including the trailing semicolons some have and others lack.
Strings const catalogue = {
    "CREATE TABLE IF NOT EXISTS \"items\" ();",
    "SELECT column_name FROM information_schema.columns WHERE table_name='items';",
    "SELECT constraint_name FROM information_schema.table_constraints WHERE table_name='items'",
    "SELECT indexrelname FROM pg_stat_all_indexes WHERE schemaname = 'public'",
};

TEST_F(InitTest, AMissingTableIsCreatedThenGetsItsColumnsConstraintsAndIndexes)
{
    EXPECT_EQ(RunTasks({[](IDatabase* db) { return Items(db, false); }}), Strings{"complete"});
    EXPECT_EQ(statements,
              (Strings{catalogue[0], catalogue[1],
                       "ALTER TABLE \"items\" ADD COLUMN \"id\" BIGSERIAL, ADD COLUMN \"name\" TEXT NOT NULL, "
                       "ADD COLUMN \"count\" INTEGER DEFAULT 0",
                       catalogue[2], "ALTER TABLE \"items\" ADD CONSTRAINT \"items_pkey\" PRIMARY KEY (id)",
                       "ALTER TABLE \"items\" ADD CONSTRAINT \"items_name_unique\" UNIQUE (name)", catalogue[3],
                       "CREATE INDEX \"items_count_index\" ON \"items\" USING btree (count)",
                       "CREATE UNIQUE INDEX \"items_lower_name\" ON \"items\" USING btree (lower(name))"}));
    Direct check(server, scratch->name);
    EXPECT_EQ(check.Query("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                          "information_schema.columns WHERE table_name = 'items'"),
              "id,name,count");
    EXPECT_EQ(check.Query("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                          "WHERE tablename = 'items'"),
              "items_count_index,items_lower_name,items_name_unique,items_pkey");
}

TEST_F(InitTest, ARunOnAFinishedSchemaOnlyReadsTheCatalogue)
{
    auto items = [](IDatabase* db) { return Items(db, false); };
    auto mood = [](IDatabase* db) { return Mood(db, false); };
    EXPECT_EQ(RunTasks({items, mood}), (Strings{"complete", "complete"}));
    EXPECT_EQ(RunTasks({items, mood}), (Strings{"complete", "complete"}));
    // Only the second run's statements remain in `statements`. With everything present, each task
    // reads the catalogue and issues no ALTER or CREATE.
    EXPECT_EQ(statements, (Strings{catalogue[0], catalogue[1], catalogue[2], catalogue[3],
                                   "SELECT typname FROM pg_type WHERE typname='mood'",
                                   "SELECT unnest(enum_range(NULL::mood))"}));
}

TEST_F(InitTest, ANewColumnAndANewEnumValueAreAppended)
{
    EXPECT_EQ(RunTasks({[](IDatabase* db) { return Items(db, false); }, [](IDatabase* db) { return Mood(db, false); }}),
              (Strings{"complete", "complete"}));
    EXPECT_EQ(statements.back(), "CREATE TYPE mood AS ENUM ('happy','it''s fine')");
    EXPECT_EQ(RunTasks({[](IDatabase* db) { return Items(db, true); }, [](IDatabase* db) { return Mood(db, true); }}),
              (Strings{"complete", "complete"}));
    EXPECT_EQ(statements, (Strings{catalogue[0], catalogue[1],
                                   "ALTER TABLE \"items\" ADD COLUMN \"extra\" VARCHAR(10) DEFAULT 'x%'", catalogue[2],
                                   catalogue[3], "SELECT typname FROM pg_type WHERE typname='mood'",
                                   "SELECT unnest(enum_range(NULL::mood))", "ALTER TYPE mood ADD VALUE 'sad'"}));
    Direct check(server, scratch->name);
    EXPECT_EQ(check.Query("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                          "information_schema.columns WHERE table_name = 'items'"),
              "id,name,count,extra");
    EXPECT_EQ(check.Query("SELECT array_to_string(enum_range(NULL::mood), ',')"), "happy,it's fine,sad");
    EXPECT_EQ(check.Query("INSERT INTO items (name) VALUES ('a') RETURNING extra"), "x%");
}

TEST_F(InitTest, DeclarationsWithoutConstraintsOrIndexesEndAfterTheColumns)
{
    auto plain = [](IDatabase* db) {
        TaskPostgreSQLInitTable* task = new TaskPostgreSQLInitTable(db, "plain");
        task->AddColumn("v", "TEXT");
        return task;
    };
    // An enum with no values issues no statement at all. The table without constraints or indexes
    // skips those two catalogue queries.
    auto empty = [](IDatabase* db) { return new TaskPostgreSQLInitEnum(db, "empty"); };
    EXPECT_EQ(RunTasks({plain, empty}), (Strings{"complete", "complete"}));
    EXPECT_EQ(statements, (Strings{"CREATE TABLE IF NOT EXISTS \"plain\" ();",
                                   "SELECT column_name FROM information_schema.columns WHERE table_name='plain';",
                                   "ALTER TABLE \"plain\" ADD COLUMN \"v\" TEXT"}));
}

TEST_F(InitTest, AFailedStatementFailsTheTaskOnce)
{
    auto broken = [](IDatabase* db) {
        TaskPostgreSQLInitTable* task = new TaskPostgreSQLInitTable(db, "broken");
        task->AddColumn("v", "NO_SUCH_TYPE");
        task->AddIndex("broken_v", "v", false);
        return task;
    };
    auto brokenEnum = [](IDatabase* db) {
        TaskPostgreSQLInitEnum* task = new TaskPostgreSQLInitEnum(db, "pg_class");
        task->AddValue("x");
        return task;
    };
    // Each task appears once in the outcomes, so a failure is reported once and the next task
    // still starts.
    EXPECT_EQ(RunTasks({broken, brokenEnum}), (Strings{"failed", "failed"}));
}

// The statements that fill in what is missing go out in a row. When the
// database begins to shut down while the catalogue query before them runs,
// the first of them is refused from within the call: the task reports that
// once, its owner deletes it, and no further statement is issued.
TEST_F(InitTest, AStatementRefusedInTheMidstOfABatchFailsTheTaskOnceAndEndsIt)
{
    auto items = [](IDatabase* db) { return Items(db, false); };
    auto mood = [](IDatabase* db) { return Mood(db, false); };
    auto moreMoods = [](IDatabase* db) {
        TaskPostgreSQLInitEnum* task = static_cast<TaskPostgreSQLInitEnum*>(Mood(db, true));
        task->AddValue("glad");
        return task;
    };
    struct Case {
        char const* what;
        MakeTask task;
        std::string shutdownAfter;
    } const cases[] = {
        {"constraints", items, catalogue[2]},
        {"indexes", items, catalogue[3]},
        {"enum values", moreMoods, "SELECT unnest(enum_range(NULL::mood))"},
    };
    // Creates mood first, so moreMoods finds "sad" and "glad" missing and has a batch of two
    // values to add.
    ASSERT_EQ(RunTasks({mood}), Strings{"complete"});
    for (Case const& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(RunTasks({test.task}, test.shutdownAfter), Strings{"failed"});
        auto issued = std::find(statements.begin(), statements.end(), test.shutdownAfter);
        ASSERT_NE(issued, statements.end());
        // Exactly one statement follows the catalogue query: the first of the batch, refused.
        EXPECT_EQ(statements.end() - issued, 2) << "one refused statement after the catalogue query";
        EXPECT_EQ(trace.back(), "owner:shutdown:DB_OK");
    }
}

class Outcome : public UTask {
public:
    void TaskComplete(ITask*) override { outcome = "complete"; }
    void TaskFailed(ITask*) override { outcome = "failed"; }
    std::string outcome;
};

TEST_F(InitTest, ATableTaskFailsAtOnceWithoutAConnectionOrAName)
{
    IDatabase* db = Create(Owner());
    // One database created but never connected, one null name, one null database. The tasks live
    // on the stack and are not deleted by an owner.
    TaskPostgreSQLInitTable unconnected(db, "t"), unnamed(db, nullptr), nodb(nullptr, "t");
    for (TaskPostgreSQLInitTable* task : {&unconnected, &unnamed, &nodb}) {
        Outcome outcome;
        // Start must report failure before returning, because the outcome is read straight after.
        task->Start(&outcome);
        EXPECT_EQ(outcome.outcome, "failed");
    }
    // The database was never run through the loop, so it is deleted here.
    delete db;
}

}  // namespace

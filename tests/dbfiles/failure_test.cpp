// Failures of the file storage reach the owner once, after the last answer
// the task waited for, and nothing is issued after them: the owner deletes the
// task at the report, and a second report would reach a deleted object.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "db/database_switch.h"
#include "db/postgresql_provider.h"
#include "dbfiles/db_files_provider.h"
#include "dbfiles_fixture.h"

namespace {

// A connection of the test's own on the loop, whose loss ends nothing else.
// Completes when connected, with the process id of its server backend.
class Connection : public ITask, public UDatabase {
public:
    Connection(IIoMux* iomux, char const* dbname, IInstanceLog* log)
        : iomux(iomux), dbname(dbname), log(log), provider(CreatePostgreSQLDatabaseProvider())
    {
    }
    ~Connection() override { delete database; }

    void Start(UTask* user) override
    {
        this->user = user;
        database = provider->CreateDatabase(iomux, this, log);
        database->Connect(getenv("MESSAGES_TEST_DB_HOST"), dbname.c_str(), getenv("MESSAGES_TEST_DB_USER"),
                          getenv("MESSAGES_TEST_DB_PASSWORD"));
        database->ExecSQL(this, DP_EXEC_FETCH_ALL, "SELECT pg_backend_pid()");
    }
    void DatabaseExecSQLResult(IDatabase*, IDataSet* dataset) override
    {
        pid = dataset->GetStringValue(0);
        delete dataset;
        Complete();
    }
    void DatabaseError(IDatabase*, db_error_t) override { Failed(); }
    void DatabaseShutdown(IDatabase*, db_error_t) override
    {
        down = true;
        if (closed) closed->Complete();
    }

    IDatabase* database = nullptr;
    std::string pid;
    bool down = false;
    ITask* closed = nullptr;  // completes with the shutdown

private:
    IIoMux* const iomux;
    std::string const dbname;
    IInstanceLog* const log;
    std::unique_ptr<IDatabaseProvider> provider;
};

// Completes when the connection has shut down.
class Closed : public ITask {
public:
    explicit Closed(Connection& connection) : connection(connection) {}
    void Start(UTask* user) override
    {
        this->user = user;
        if (connection.down) return Complete();
        connection.closed = this;
    }

private:
    Connection& connection;
};

// Passes everything on, and does something first when the first statement is
// prepared.
class Trigger : public DatabaseSwitch {
public:
    Trigger(IDatabase* database, std::function<void()> atFirstPrepare)
        : DatabaseSwitch(database), atFirstPrepare(std::move(atFirstPrepare))
    {
    }
    void PrepareStatement(UDatabase* user, char const* sqlcmd) override
    {
        if (prepares++ == 0) atFirstPrepare();
        DatabaseSwitch::PrepareStatement(user, sqlcmd);
    }
    unsigned prepares = 0;

private:
    std::function<void()> atFirstPrepare;
};

class FailureTest : public DbFilesTest {
protected:
    // Starts a second storage on a connection of its own, which `fault`
    // breaks as the first statement is prepared; true when the start completed.
    bool StartBroken(std::function<void(Connection&)> fault, unsigned& prepares)
    {
        Connection connection(loop->IoMux(), db->Name(), &log);
        EXPECT_TRUE(StoreTest::Run(connection));
        Trigger* trigger = nullptr;
        IDbFiles* broken = nullptr;
        loop->Call([&] {
            trigger = new Trigger(connection.database, [&] { fault(connection); });
            broken = provider->CreateDbFiles(loop->IoMux(), &log);
        });
        bool completed = Run([&](UTask* user) { return broken->Start(user, trigger, messageFolder); });
        Closed closed(connection);
        EXPECT_TRUE(StoreTest::Run(closed));
        prepares = trigger->prepares;
        loop->Call([&] {
            delete broken;
            delete trigger;
        });
        return completed;
    }
};

// A connection that shuts down refuses each request from within the call.
TEST_F(FailureTest, AStartRefusedByAClosingConnectionFailsOnceAndStopsAsking)
{
    unsigned prepares = 0;
    EXPECT_FALSE(StartBroken([](Connection& connection) { connection.database->Shutdown(); }, prepares));
    EXPECT_EQ(1u, prepares);
}

// A lost server fails all eleven statements at once.
TEST_F(FailureTest, AStartWhoseServerIsLostFailsOnce)
{
    unsigned prepares = 0;
    EXPECT_FALSE(StartBroken(
        [this](Connection& connection) { Query("SELECT pg_terminate_backend(" + connection.pid + ")"); }, prepares));
    EXPECT_EQ(11u, prepares);
}

TEST_F(FailureTest, ANameTooLongForItsColumnFailsThePut)
{
    unsigned long long message = AddMessage();
    EXPECT_EQ(0u, Put(std::string(300, 'x').c_str(), message, {"data"}));
    EXPECT_EQ("0", Count("files"));
    EXPECT_NE(0u, Put("fine", message, {"data"})) << "the connection goes on";
}

// A task still running when its storage goes fails once the answers it
// waits for are in, so that its owner can delete it safely.
TEST_F(FailureTest, TasksFailWhenTheirStorageGoes)
{
    unsigned long long message = AddMessage();
    unsigned long long id = Put("file", message, {"content"});
    auto dropFiles = [this] {
        delete files;
        files = nullptr;
    };
    EXPECT_FALSE(Run([&](UTask* user) {
        ITask* get = files->Get(user, id, 0, true);
        dropFiles();
        return get;
    })) << "a get waiting for its chunk";
    ASSERT_TRUE(StartFiles());
    EXPECT_FALSE(Run([&](UTask* user) {
        ITask* put = files->Put(user, "rolled back", message, false);
        dropFiles();
        return put;
    })) << "a put in its transaction";
    EXPECT_EQ("0", Count("files WHERE name='rolled back'"));
    ASSERT_TRUE(StartFiles()) << "the connection is free again";
    EXPECT_FALSE(Run([&](UTask* user) { return files->Put(user, "left", message, false); },
                     [&](ITask*) { dropFiles(); }))
        << "a put waiting for data";
    EXPECT_EQ("-1", Value("SELECT size FROM files WHERE name='left'")) << "for the next start to repair";
    loop->Call([this] { files = provider->CreateDbFiles(loop->IoMux(), &log); });
    EXPECT_FALSE(Run([&](UTask* user) {
        ITask* start = files->Start(user, Database(), messageFolder);
        dropFiles();
        return start;
    })) << "a start declaring its tables";
}

// A task that has reported and is still alive when its storage goes reports
// nothing more.
TEST_F(FailureTest, AReportedTaskStaysQuietWhenItsStorageGoes)
{
    struct Recorder : UTask {
        void TaskComplete(ITask*) override { completed++; }
        void TaskFailed(ITask*) override { failed++; }
        unsigned completed = 0;
        unsigned failed = 0;
    } recorder;
    ITask* del = nullptr;
    loop->Call([&] { del = files->Del(&recorder, 4242); });
    unsigned reports = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !reports && std::chrono::steady_clock::now() < deadline;)
        loop->Call([&] { reports = recorder.completed + recorder.failed; });
    loop->Call([this] {
        delete files;
        files = nullptr;
    });
    // Deferred calls queued by one call run before the next one.
    loop->Call([] {});
    loop->Call([&] {
        EXPECT_EQ(1u, recorder.completed);
        EXPECT_EQ(0u, recorder.failed);
        delete del;
    });
}

}  // namespace

#pragma once
// What the database tests share: the server settings from the environment, a
// database of their own on that server, an event loop to run the connection on,
// and users that record what they hear, in order.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "support/capture_debug.h"

struct ServerSettings {
    std::string host;
    std::string name;
    std::string user;
    std::string password;
};

// The MESSAGES_TEST_DB_* variables that scripts/lib/postgres prints; fails the
// test when they are missing: these tests need a real server.
ServerSettings RequireServer();

// A blocking connection of the test itself, for setting up and checking.
class Direct {
public:
    Direct(ServerSettings const& server, std::string const& dbname);
    ~Direct();
    // The first value of the first row ("" when none); the statement must succeed.
    std::string Query(std::string const& sql);
    PGconn* conn;
};

// A fresh database for one test, dropped afterwards, so that test programs can
// run one after the other on one server.
class ScratchDatabase {
public:
    explicit ScratchDatabase(ServerSettings const& server);
    ~ScratchDatabase();
    std::string name;

private:
    ServerSettings server;
};

class TestLog : public IInstanceLog {
public:
    TestLog() { logFlags = LOG_DATABASE; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "db"; }
};

// Reads a whole result as "a|b;c|d" (NULL as "~").
std::string Rows(IDataSet* dataset);
std::string Row(IDataSet* dataset);

// A database user that appends "<name>:<event>" to a shared trace. Whole
// results are recorded as "<name>:rows:<Rows>"; single-row results row by row
// as "<name>:row:<Row>" and "<name>:eot", fetching the next row each time.
class RecordingUser : public UDatabase {
public:
    RecordingUser(std::vector<std::string>& trace, std::string name) : trace(trace), name(std::move(name)) {}

    void DatabaseConnectComplete(IDatabase* db) override;
    void DatabaseShutdown(IDatabase* db, db_error_t reason) override;
    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;
    void DatabaseBeginTransactionResult(IDatabase* db) override;
    void DatabaseEndTransactionResult(IDatabase* db) override;
    void DatabasePrepareStatementResult(IDatabase* db, IPreparedStatement* statement) override;

    // Called after each recorded event, with the event.
    std::function<void(std::string const&)> after;
    // Single-row results: delete the dataset after this many rows (0: never).
    unsigned stopAfterRows = 0;
    std::vector<std::unique_ptr<IPreparedStatement>> statements;
    std::vector<unsigned long long> ids;
    std::vector<IDataSet*> datasets;  // each dataset handed over, once per call

private:
    void Record(std::string const& event);
    std::vector<std::string>& trace;
    std::string name;
    unsigned rows = 0;
};

// A test with an event loop, the server's settings, a scratch database and the
// PostgreSQL provider. The loop runs until the owner hears DatabaseShutdown.
class DatabaseTest : public ::testing::Test, public UTimer {
protected:
    void SetUp() override;
    void TearDown() override;
    void TimerOnTimeout(ITimer* timer) override;

    // A new connection owned by `owner`, not yet connected.
    IDatabase* Create(UDatabase& owner);
    // Connects to the scratch database, by default with the right password.
    void Connect(IDatabase* db, char const* password = nullptr, char const* address = nullptr);
    IDatabase* Open(UDatabase& owner) { IDatabase* db = Create(owner); Connect(db); return db; }
    // Runs the loop until the owner of `db` hears DatabaseShutdown (the owner
    // stops the loop), then deletes `db`.
    void RunUntilShutdown(IDatabase* db);
    // The owner's DatabaseShutdown ends the loop.
    RecordingUser& Owner();
    // A loop runs only once: a table of cases takes a new one for each.
    void NewLoop();

    CaptureDebug capture;
    TestLog log;
    ServerSettings server;
    std::unique_ptr<ScratchDatabase> scratch;
    IIoMux* iomux = nullptr;
    std::unique_ptr<IDatabaseProvider> provider;
    std::unique_ptr<ITimer> watchdog;
    std::vector<std::string> trace;
    std::unique_ptr<RecordingUser> owner;
};

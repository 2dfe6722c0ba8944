/*
 * Implements the shared scaffolding for the database tests. Server settings are read from the
 * environment, and blocking libpq connections serve setup and checks. Each test gets a database of
 * its own that is created and dropped, and RecordingUser turns callbacks into trace entries. SetUp
 * builds the pieces in order: settings, scratch database, loop with watchdog, provider and owner.
 * TearDown deletes the owner, the timer and the provider before the loop they run on, and drops
 * the scratch database last.
 */
#include "db_test_support.h"

#include <unistd.h>

#include <cstdlib>

#include "db/postgresql_provider.h"

namespace {

// An unset variable reads as "", which RequireServer reports as missing.
std::string Env(char const* name)
{
    char const* value = getenv(name);
    return value ? value : "";
}

}  // namespace

ServerSettings RequireServer()
{
    ServerSettings server{Env("MESSAGES_TEST_DB_HOST"), Env("MESSAGES_TEST_DB_NAME"), Env("MESSAGES_TEST_DB_USER"),
                          Env("MESSAGES_TEST_DB_PASSWORD")};
    // Only records the failure and still returns. SetUp's ASSERT on host then stops the test
    // before a scratch database is attempted.
    if (server.host.empty() || server.name.empty() || server.user.empty() || server.password.empty())
        ADD_FAILURE() << "MESSAGES_TEST_DB_HOST/NAME/USER/PASSWORD are not set: start a server with "
                         "eval \"$(scripts/lib/postgres start DIR)\"";
    return server;
}

Direct::Direct(ServerSettings const& server, std::string const& dbname)
{
    char const* keywords[] = {"host", "dbname", "user", "password", nullptr};
    char const* values[] = {server.host.c_str(), dbname.c_str(), server.user.c_str(), server.password.c_str(),
                            nullptr};
    // The final 0 stops dbname from being expanded as a connection string, so each value is used
    // as given.
    conn = PQconnectdbParams(keywords, values, 0);
    // A failed connection is only reported. The destructor still has to call PQfinish on it.
    if (PQstatus(conn) != CONNECTION_OK) ADD_FAILURE() << "test connection failed: " << PQerrorMessage(conn);
}

Direct::~Direct()
{
    PQfinish(conn);
}

std::string Direct::Query(std::string const& sql)
{
    PGresult* result = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    // Returns the first value of the first row. Commands without rows, and queries with none, give
    // "".
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    return value;
}

ScratchDatabase::ScratchDatabase(ServerSettings const& server) : server(server)
{
    // The process id separates test programs running on one server, and the counter separates
    // databases within one program: e.g. test_4242_0, then test_4242_1.
    static unsigned counter;
    name = "test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // Creation goes through a connection to the configured database, as does the drop below, since
    // PostgreSQL refuses to drop the database a session is connected to.
    Direct(server, server.name).Query("CREATE DATABASE \"" + name + "\"");
}

ScratchDatabase::~ScratchDatabase()
{
    // WITH (FORCE) ends sessions still connected to the database before dropping it.
    Direct(server, server.name).Query("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
}

// Joins columns with "|" and writes NULL as "~": a row (1, NULL) reads "1|~".
std::string Row(IDataSet* dataset)
{
    std::string row;
    for (int column = 0; column < dataset->GetColumnCount(); column++) {
        if (column) row += "|";
        row += dataset->ColumnIsNull(column) ? "~" : dataset->GetStringValue(column);
    }
    return row;
}

std::string Rows(IDataSet* dataset)
{
    std::string rows;
    // Walks until Eot, joining rows with ";", so two such rows read "1|~;2|x".
    for (; !dataset->Eot(); dataset->Next()) rows += (rows.empty() ? "" : ";") + Row(dataset);
    return rows;
}

void RecordingUser::Record(std::string const& event)
{
    trace.push_back(name + ":" + event);
    // The hook runs after the entry is appended, so a hook that stops the loop still leaves its
    // own event in the trace.
    if (after) after(event);
}

void RecordingUser::DatabaseConnectComplete(IDatabase*)
{
    Record("connected");
}

void RecordingUser::DatabaseShutdown(IDatabase*, db_error_t reason)
{
    Record(std::string("shutdown:") + DbErrorName(reason));
}

void RecordingUser::DatabaseError(IDatabase*, db_error_t error)
{
    Record(std::string("error:") + DbErrorName(error));
}

// The user takes over each dataset. Whole results are read and deleted at once, and single-row
// datasets are deleted at end of table or at the stop count. Pointers in `datasets` are kept only
// for comparison and may already be deleted.
void RecordingUser::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (!dataset) return Record("null");
    datasets.push_back(dataset);
    if (!dataset->IsSingleRowMode()) {
        std::string rows = Rows(dataset);
        delete dataset;
        return Record("rows:" + rows);
    }
    // End of table resets the row count for the next single-row result.
    if (dataset->Eot()) {
        rows = 0;
        delete dataset;
        return Record("eot");
    }
    std::string row = Row(dataset);
    // With stopAfterRows 2, the second row is recorded with ":stop" and the dataset is deleted
    // instead of fetching more.
    if (stopAfterRows && ++rows >= stopAfterRows) {
        rows = 0;
        delete dataset;
        return Record("row:" + row + ":stop");
    }
    // The next fetch is requested before the row is recorded, so an `after` hook runs with that
    // fetch already issued.
    dataset->FetchNextRow();
    Record("row:" + row);
}

void RecordingUser::DatabaseInsertSQLResult(IDatabase*, unsigned long long id)
{
    ids.push_back(id);
    Record("insert");
}

void RecordingUser::DatabaseBeginTransactionResult(IDatabase*)
{
    Record("begin");
}

void RecordingUser::DatabaseEndTransactionResult(IDatabase*)
{
    Record("end");
}

void RecordingUser::DatabasePrepareStatementResult(IDatabase*, IPreparedStatement* statement)
{
    // The user owns each prepared statement and deletes it together with itself.
    statements.emplace_back(statement);
    Record("prepared");
}

void DatabaseTest::SetUp()
{
    server = RequireServer();
    ASSERT_FALSE(server.host.empty());
    scratch.reset(new ScratchDatabase(server));
    NewLoop();
    provider.reset(CreatePostgreSQLDatabaseProvider());
    owner.reset(new RecordingUser(trace, "owner"));
    // The default owner hook stops the loop once a shutdown is heard.
    owner->after = [this](std::string const& event) {
        if (event.compare(0, 9, "shutdown:") == 0) iomux->Shutdown();
    };
}

void DatabaseTest::TearDown()
{
    // The owner and the timer go first, then the provider, then the loop they were created on. The
    // scratch database is dropped last.
    owner.reset();
    watchdog.reset();
    provider.reset();
    delete iomux;
    scratch.reset();
}

// Fires when the loop outlives the 60 s started in RunUntilShutdown. The failure is recorded and
// the loop stopped so the test ends.
void DatabaseTest::TimerOnTimeout(ITimer*)
{
    ADD_FAILURE() << "the loop did not finish";
    iomux->Shutdown();
}

void DatabaseTest::NewLoop()
{
    // The old timer belongs to the old loop, so it is deleted before that loop.
    watchdog.reset();
    delete iomux;
    iomux = IIoMux::Create(true, 0);
    watchdog.reset(new ITimer(iomux, this));
}

RecordingUser& DatabaseTest::Owner()
{
    return *owner;
}

IDatabase* DatabaseTest::Create(UDatabase& user)
{
    return provider->CreateDatabase(iomux, &user, &log);
}

void DatabaseTest::Connect(IDatabase* db, char const* password, char const* address)
{
    // Null arguments fall back to the server's host and password. Connect always uses the scratch
    // database's name.
    db->Connect(address ? address : server.host.c_str(), scratch->name.c_str(), server.user.c_str(),
                password ? password : server.password.c_str());
}

void DatabaseTest::RunUntilShutdown(IDatabase* db)
{
    // 60000 ms bounds the run. The watchdog is cancelled once Run returns, and the database is
    // deleted only after the loop has stopped.
    watchdog->Start(60000);
    iomux->Run();
    watchdog->Cancel();
    delete db;
}

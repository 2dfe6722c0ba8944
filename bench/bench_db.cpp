// The PostgreSQL connection on the event loop against a blocking libpq loop,
// each on a connection of its own, same statements, same server:
//   Insert: single-row INSERTs per second;
//   Stream: rows per second read in single-row mode from a 100,000-row SELECT.
// Each iteration times one block of the blocking loop and one block of the event
// loop, back to back and in alternating order, so that the load of a shared
// machine weighs on both alike; "ratio" is the event loop's speed over the
// blocking loop's. Needs the server of scripts/lib/postgres (MESSAGES_TEST_DB_*)
// and works in a database of its own that it drops at the end.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/database.h"
#include "db/postgresql_provider.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"

namespace {

typedef std::chrono::steady_clock Clock;

std::string host, user, password, dbname;

char const insertSql[] = "INSERT INTO bench (v) VALUES ('value')";
char const insertReturning[] = "INSERT INTO bench (v) VALUES ('value') RETURNING id";
char const streamSql[] = "SELECT g, 'row ' || g FROM generate_series(1, 100000) g";
unsigned const streamRows = 100000;
unsigned const insertBlock = 500;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

PGconn* Blocking(char const* database)
{
    char const* keywords[] = {"host", "dbname", "user", "password", "sslmode", nullptr};
    char const* values[] = {host.c_str(), database, user.c_str(), password.c_str(), "disable", nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "bench_db: %s", PQerrorMessage(conn));
        exit(1);
    }
    return conn;
}

void Exec(PGconn* conn, std::string const& sql)
{
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        fprintf(stderr, "bench_db: %s: %s", sql.c_str(), PQerrorMessage(conn));
        exit(1);
    }
    PQclear(result);
}

class QuietLog : public IInstanceLog {
public:
    char const* GetAppName() const override { return "bench"; }
    char const* GetAppDomain() const override { return "db"; }
};

// Runs `count` inserts or streams on a new connection of its own loop (a loop
// runs once) and times them from the connection's completion to the last answer.
class Driver : public UDatabase {
public:
    Driver(unsigned count, bool stream) : remaining(count), stream(stream) {}

    double Run()
    {
        iomux = IIoMux::Create(true, 0);
        IDatabaseProvider* provider = CreatePostgreSQLDatabaseProvider();
        db = provider->CreateDatabase(iomux, this, &log);
        db->Connect(host.c_str(), dbname.c_str(), user.c_str(), password.c_str());
        iomux->Run();
        delete db;
        delete provider;
        delete iomux;
        return elapsed;
    }

    void DatabaseConnectComplete(IDatabase*) override
    {
        start = Clock::now();
        Next();
    }
    void DatabaseShutdown(IDatabase*, db_error_t) override { iomux->Shutdown(); }
    void DatabaseError(IDatabase*, db_error_t error) override
    {
        fprintf(stderr, "bench_db: %s %s\n", DbErrorName(error), db->GetLastErrorMessage());
        exit(1);
    }
    void DatabaseInsertSQLResult(IDatabase*, unsigned long long id) override
    {
        benchmark::DoNotOptimize(id);
        Next();
    }
    void DatabaseExecSQLResult(IDatabase*, IDataSet* dataset) override
    {
        if (dataset->Eot()) {
            delete dataset;
            return Next();
        }
        bytes += strlen(dataset->GetStringValue(0)) + strlen(dataset->GetStringValue(1));
        dataset->FetchNextRow();
    }

private:
    void Next()
    {
        if (!remaining--) {
            elapsed = Seconds(start);
            benchmark::DoNotOptimize(bytes);
            return db->Shutdown();
        }
        if (stream)
            db->ExecSQL(this, 0, streamSql);
        else
            db->InsertSQL(this, insertSql);
    }

    unsigned remaining;
    bool const stream;
    QuietLog log;
    IIoMux* iomux = nullptr;
    IDatabase* db = nullptr;
    Clock::time_point start;
    double elapsed = 0;
    size_t bytes = 0;
};

// Like the event loop's, each block gets a new connection (and backend).
double BlockingInserts(unsigned count)
{
    PGconn* conn = Blocking(dbname.c_str());
    Clock::time_point start = Clock::now();
    for (unsigned i = 0; i < count; i++) {
        PGresult* result = PQexec(conn, insertReturning);
        benchmark::DoNotOptimize(strtoull(PQgetvalue(result, 0, 0), nullptr, 0));
        PQclear(result);
    }
    double elapsed = Seconds(start);
    PQfinish(conn);
    return elapsed;
}

double BlockingStream()
{
    PGconn* conn = Blocking(dbname.c_str());
    Clock::time_point start = Clock::now();
    size_t bytes = 0;
    PQsendQuery(conn, streamSql);
    PQsetSingleRowMode(conn);
    while (PGresult* result = PQgetResult(conn)) {
        if (PQresultStatus(result) == PGRES_SINGLE_TUPLE)
            bytes += strlen(PQgetvalue(result, 0, 0)) + strlen(PQgetvalue(result, 0, 1));
        PQclear(result);
    }
    double elapsed = Seconds(start);
    benchmark::DoNotOptimize(bytes);
    PQfinish(conn);
    return elapsed;
}

void Report(benchmark::State& state, double items, double blocking, double eventLoop)
{
    state.counters["blocking_per_s"] = items / blocking;
    state.counters["event_loop_per_s"] = items / eventLoop;
    state.counters["ratio"] = blocking / eventLoop;
}

void Insert(benchmark::State& state)
{
    PGconn* conn = Blocking(dbname.c_str());
    // No index, so an insert costs the same however many rows came before.
    Exec(conn, "TRUNCATE bench");
    PQfinish(conn);
    double blocking = 0, eventLoop = 0, items = 0;
    bool blockingFirst = true;
    for (auto _ : state) {
        if (blockingFirst) blocking += BlockingInserts(insertBlock);
        eventLoop += Driver(insertBlock, false).Run();
        if (!blockingFirst) blocking += BlockingInserts(insertBlock);
        blockingFirst = !blockingFirst;
        items += insertBlock;
    }
    Report(state, items, blocking, eventLoop);
}

void Stream(benchmark::State& state)
{
    double blocking = 0, eventLoop = 0, items = 0;
    bool blockingFirst = true;
    for (auto _ : state) {
        if (blockingFirst) blocking += BlockingStream();
        eventLoop += Driver(1, true).Run();
        if (!blockingFirst) blocking += BlockingStream();
        blockingFirst = !blockingFirst;
        items += streamRows;
    }
    Report(state, items, blocking, eventLoop);
}

BENCHMARK(Insert)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Stream)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    char const* names[] = {"MESSAGES_TEST_DB_HOST", "MESSAGES_TEST_DB_NAME", "MESSAGES_TEST_DB_USER",
                           "MESSAGES_TEST_DB_PASSWORD"};
    std::string* targets[] = {&host, &dbname, &user, &password};
    for (int i = 0; i < 4; i++) {
        char const* value = getenv(names[i]);
        if (!value) {
            fprintf(stderr, "bench_db: %s is not set; start a server with scripts/lib/postgres\n", names[i]);
            return 1;
        }
        *targets[i] = value;
    }
    std::string shared = dbname;
    dbname = "bench_" + std::to_string(getpid());
    PGconn* admin = Blocking(shared.c_str());
    Exec(admin, "CREATE DATABASE " + dbname);
    PGconn* setup = Blocking(dbname.c_str());
    Exec(setup, "CREATE TABLE bench (id BIGSERIAL, v TEXT)");
    PQfinish(setup);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Exec(admin, "DROP DATABASE " + dbname + " WITH (FORCE)");
    PQfinish(admin);
    return 0;
}

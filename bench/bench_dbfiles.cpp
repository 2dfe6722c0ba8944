// The file storage against a blocking libpq loop running the same statements
// on the same server, in the same run: a 10 MiB file written (Put) and read
// back (Get) in chunks of 16,000 bytes. The storage runs in app mode on a loop
// of its own per iteration; connecting and starting it are not timed. Both
// sides send chunks as hex text parameters and read them as hex text, which is
// what the database layer does. Needs the test database server
// (scripts/lib/postgres start); without it nothing is measured.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/postgresql_provider.h"
#include "dbfiles/db_files_provider.h"
#include "ratio_reporter.h"
#include "runtime/iomux.h"
#include "store_bench_database.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t const fileSize = 10 * 1024 * 1024;
size_t const chunkSize = 16000;
char const* const folder = "BIGINT REFERENCES messages(id) ON DELETE CASCADE";

std::unique_ptr<store_bench::Database> database;
std::vector<unsigned char> content;
std::string message;          // the owner of the files
unsigned long long stored;    // the file the reads read

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One connection and one storage on a loop of its own (a loop runs once):
// connects, starts the storage, then times one put or get.
class Storage : public UDatabase, public UTask, public IInstanceLog {
public:
    explicit Storage(bool put)
        : put(put), iomux(IIoMux::Create(true, 0)), provider(CreatePostgreSQLDatabaseProvider()),
          filesProvider(CreateDbFilesProvider()), db(provider->CreateDatabase(iomux, this, this))
    {
    }
    ~Storage() override
    {
        delete db;
        delete iomux;
    }

    // The seconds of the put or get; negative on failure.
    double Run()
    {
        db->Connect(store_bench::Env("MESSAGES_TEST_DB_HOST"), database->Name(), store_bench::Env("MESSAGES_TEST_DB_USER"),
                    store_bench::Env("MESSAGES_TEST_DB_PASSWORD"));
        iomux->Run();
        return elapsed;
    }
    unsigned long long Id() const { return id; }

    void DatabaseConnectComplete(IDatabase*) override
    {
        files.reset(filesProvider->CreateDbFiles(iomux, this));
        task = files->Start(this, db, folder);
    }
    void DatabaseShutdown(IDatabase*, db_error_t) override { iomux->Shutdown(); }
    void DatabaseError(IDatabase*, db_error_t error) override { Fail(DbErrorName(error)); }

    void TaskComplete(ITask* done) override
    {
        Finish(done);
        if (timing) return End();
        timing = true;
        begun = Clock::now();
        task = put ? static_cast<ITask*>(files->Put(this, "bench.bin", std::stoull(message), false))
                   : files->Get(this, stored, 0, true);
    }
    void TaskFailed(ITask* done) override
    {
        Finish(done);
        Fail("task failed");
    }
    void TaskProgress(ITask* progress, unsigned) override
    {
        if (put) {
            size_t length = std::min(chunkSize, content.size() - written);
            unsigned char const* chunk = content.data() + written;
            written += length;
            return static_cast<IDbFilesPut*>(progress)->Write(chunk, length, written == content.size());
        }
        IDbFilesGet* get = static_cast<IDbFilesGet*>(progress);
        unsigned char const* data;
        unsigned int len;
        get->Get(data, len);
        benchmark::DoNotOptimize(data);
        read += len;
        get->Read(false);
    }

    char const* GetAppName() const override { return "bench"; }
    char const* GetAppDomain() const override { return "dbfiles"; }

private:
    void Finish(ITask* done)
    {
        if (put && timing) id = static_cast<IDbFilesPut*>(done)->Get();
        delete done;
        task = nullptr;
    }
    void End()
    {
        elapsed = Seconds(begun);
        if (!put && read != content.size()) Fail("short read");
        files.reset();
        db->Shutdown();
    }
    void Fail(char const* what)
    {
        fprintf(stderr, "bench_dbfiles: %s\n", what);
        elapsed = -1;
        files.reset();
        db->Shutdown();
    }

    bool const put;
    IIoMux* const iomux;
    std::unique_ptr<IDatabaseProvider> provider;
    std::unique_ptr<IDbFilesProvider> filesProvider;
    IDatabase* const db;
    std::unique_ptr<IDbFiles> files;
    ITask* task = nullptr;
    bool timing = false;  // the start is done, the put or get runs
    Clock::time_point begun;
    size_t written = 0;
    size_t read = 0;
    unsigned long long id = 0;
    double elapsed = -1;
};

// The same statements from a blocking loop, on a connection of its own.
class Blocking {
public:
    Blocking()
    {
        char const* keywords[] = {"host", "dbname", "user", "password", nullptr};
        char const* values[] = {store_bench::Env("MESSAGES_TEST_DB_HOST"), database->Name(),
                                store_bench::Env("MESSAGES_TEST_DB_USER"), store_bench::Env("MESSAGES_TEST_DB_PASSWORD"),
                                nullptr};
        conn = PQconnectdbParams(keywords, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) Die(PQerrorMessage(conn));
    }
    ~Blocking() { PQfinish(conn); }

    void Prepare(char const* name, char const* sql)
    {
        Check(PQprepare(conn, name, sql, 0, nullptr), PGRES_COMMAND_OK);
    }
    PGresult* Exec(char const* name, std::vector<char const*> const& values, ExecStatusType expected)
    {
        return Check(PQexecPrepared(conn, name, int(values.size()), values.data(), nullptr, nullptr, 0), expected);
    }
    void Run(char const* sql) { PQclear(Check(PQexec(conn, sql), PGRES_COMMAND_OK)); }

private:
    PGresult* Check(PGresult* result, ExecStatusType expected)
    {
        if (PQresultStatus(result) != expected) Die(PQresultErrorMessage(result));
        return result;
    }
    [[noreturn]] static void Die(char const* error)
    {
        fprintf(stderr, "bench_dbfiles: %s", error);
        exit(1);
    }
    PGconn* conn;
};

// "\x" and two hex digits per byte, as the database layer sends a bytea.
void Hex(unsigned char const* data, size_t length, std::string& out)
{
    static char const digits[] = "0123456789abcdef";
    out.resize(2 + 2 * length);
    out[0] = '\\';
    out[1] = 'x';
    for (size_t i = 0; i < length; i++) {
        out[2 + 2 * i] = digits[data[i] >> 4];
        out[3 + 2 * i] = digits[data[i] & 15];
    }
}

double BlockingPut()
{
    Blocking sql;
    sql.Prepare("file", "INSERT INTO files (name, size, created, modified, folder) VALUES ($1,$2,$3,$4,$5) RETURNING id, 0");
    sql.Prepare("chunk", "INSERT INTO files_data (data, file) VALUES ($1,$2)");
    sql.Prepare("size", "UPDATE files SET size=$1, incomplete=false WHERE id=$2");
    Clock::time_point start = Clock::now();
    sql.Run("BEGIN");
    PGresult* inserted = sql.Exec("file", {"bench.bin", "-1", "0", "0", message.c_str()}, PGRES_TUPLES_OK);
    std::string id = PQgetvalue(inserted, 0, 0);
    PQclear(inserted);
    sql.Run("COMMIT");
    std::string hex;
    for (size_t at = 0; at < content.size(); at += chunkSize) {
        Hex(content.data() + at, std::min(chunkSize, content.size() - at), hex);
        PQclear(sql.Exec("chunk", {hex.c_str(), id.c_str()}, PGRES_COMMAND_OK));
    }
    PQclear(sql.Exec("size", {std::to_string(content.size()).c_str(), id.c_str()}, PGRES_COMMAND_OK));
    double seconds = Seconds(start);
    sql.Run(("DELETE FROM files WHERE id=" + id).c_str());
    return seconds;
}

double BlockingGet()
{
    Blocking sql;
    sql.Prepare("read", "SELECT data, id FROM files_data WHERE file=$1 AND id>=$2 ORDER BY id ASC LIMIT 1");
    std::string const file = std::to_string(stored);
    Clock::time_point start = Clock::now();
    size_t read = 0;
    for (std::string next = "0";;) {
        PGresult* chunk = sql.Exec("read", {file.c_str(), next.c_str()}, PGRES_TUPLES_OK);
        if (PQntuples(chunk) == 0) {
            PQclear(chunk);
            break;
        }
        size_t length;
        unsigned char* data = PQunescapeBytea(reinterpret_cast<unsigned char const*>(PQgetvalue(chunk, 0, 0)), &length);
        benchmark::DoNotOptimize(data);
        read += length;
        PQfreemem(data);
        next = std::to_string(strtoull(PQgetvalue(chunk, 0, 1), nullptr, 10) + 1);
        PQclear(chunk);
    }
    double seconds = Seconds(start);
    if (read != content.size()) fprintf(stderr, "bench_dbfiles: short blocking read\n");
    return seconds;
}

void DeleteFile(unsigned long long id)
{
    store_bench::Blocking(database->Name()).Exec("DELETE FROM files WHERE id=" + std::to_string(id));
}

void Measure(benchmark::State& state, double seconds)
{
    if (seconds < 0) return state.SkipWithError("the storage failed");
    state.SetIterationTime(seconds);
    state.SetBytesProcessed(state.bytes_processed() + int64_t(content.size()));
}

void DbFilesPut(benchmark::State& state)
{
    for (auto _ : state) {
        Storage storage(true);
        Measure(state, storage.Run());
        DeleteFile(storage.Id());
    }
}

void LibpqPut(benchmark::State& state)
{
    for (auto _ : state) Measure(state, BlockingPut());
}

void DbFilesGet(benchmark::State& state)
{
    for (auto _ : state) Measure(state, Storage(false).Run());
}

void LibpqGet(benchmark::State& state)
{
    for (auto _ : state) Measure(state, BlockingGet());
}

// Repeated and, by default, interleaved (see main), so that the load of a shared
// machine weighs on both sides alike; the ratios are of the medians.
BENCHMARK(DbFilesPut)->UseManualTime()->Iterations(2)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(LibpqPut)->UseManualTime()->Iterations(2)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(DbFilesGet)->UseManualTime()->Iterations(2)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(LibpqGet)->UseManualTime()->Iterations(2)->Repetitions(9)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!store_bench::ServerGiven()) {
        fprintf(stderr, "bench_dbfiles: no database server (MESSAGES_TEST_DB_HOST, MESSAGES_TEST_DB_NAME); nothing "
                        "measured\n");
        return 0;
    }
    content.resize(fileSize);
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    database.reset(new store_bench::Database("dbfiles"));
    store_bench::InitSchema(database->Name());
    store_bench::Blocking setup(database->Name());
    std::string author = setup.Exec("INSERT INTO objects (sip) VALUES ('bench@example.com') RETURNING id");
    std::string discussion = setup.Exec("INSERT INTO discussions (topic) VALUES (" + author + ") RETURNING id");
    message = setup.Exec("INSERT INTO messages (adds_to, author) VALUES (" + discussion + ", " + author + ") RETURNING id");
    Storage writer(true);
    if (writer.Run() < 0) return 1;
    stored = writer.Id();
    // Autovacuum workers would keep the database from being dropped at the end.
    setup.Exec("ALTER TABLE files SET (autovacuum_enabled = false); ALTER TABLE files_data SET (autovacuum_enabled = "
               "false)");
    // Flags given on the command line come later and win.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    int status = RunBenchmarksWithRatios(count, args.data(),
                                         {{"DbFilesPut/iterations:2/repeats:9/manual_time",
                                           "LibpqPut/iterations:2/repeats:9/manual_time"},
                                          {"DbFilesGet/iterations:2/repeats:9/manual_time",
                                           "LibpqGet/iterations:2/repeats:9/manual_time"}});
    database.reset();
    return status;
}

#include "store_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "db/postgresql_provider.h"
#include "messages/store/schema.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"

char const* const kNull = "<NULL>";

namespace {

char const* Env(char const* name)
{
    char const* value = getenv(name);
    return value ? value : "";
}

bool ServerGiven()
{
    return *Env("MESSAGES_TEST_DB_HOST") && *Env("MESSAGES_TEST_DB_NAME");
}

}  // namespace

// ---- the test's own connection ---------------------------------------------

TestConnection::TestConnection(char const* dbname)
{
    char const* keywords[] = {"host", "dbname", "user", "password", nullptr};
    char const* values[] = {Env("MESSAGES_TEST_DB_HOST"), dbname, Env("MESSAGES_TEST_DB_USER"),
                            Env("MESSAGES_TEST_DB_PASSWORD"), nullptr};
    conn = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) ADD_FAILURE() << "connect to " << dbname << ": " << PQerrorMessage(conn);
}

TestConnection::~TestConnection()
{
    PQfinish(conn);
}

Rows TestConnection::Query(std::string const& sql)
{
    Rows rows;
    PGresult* result = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    }
    else {
        for (int r = 0; r < PQntuples(result); r++) {
            rows.emplace_back();
            for (int c = 0; c < PQnfields(result); c++)
                rows.back().push_back(PQgetisnull(result, r, c) ? kNull : PQgetvalue(result, r, c));
        }
    }
    PQclear(result);
    return rows;
}

std::string TestConnection::Value(std::string const& sql)
{
    Rows rows = Query(sql);
    if (rows.empty() || rows[0].empty()) {
        ADD_FAILURE() << sql << ": no value";
        return "";
    }
    return rows[0][0];
}

bool TestConnection::TryExec(std::string const& sql)
{
    PGresult* result = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

// ---- a database per test ---------------------------------------------------

TestDatabase::TestDatabase()
{
    static unsigned counter;
    name = "messages_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    TestConnection(Env("MESSAGES_TEST_DB_NAME")).Query("CREATE DATABASE " + name);
}

TestDatabase::~TestDatabase()
{
    TestConnection(Env("MESSAGES_TEST_DB_NAME")).Query("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

// ---- the loop thread -------------------------------------------------------

class TestLoop::Thread : public UIoExec, public UDatabase, public IInstanceLog {
public:
    explicit Thread(char const* dbname) : dbname(dbname)
    {
        if (getenv("MESSAGES_TEST_LOG")) logFlags = LOG_DATABASE;
        thread = std::thread([this] { Main(); });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return connected || stopped; });
        if (!connected) ADD_FAILURE() << "the store's connection to " << this->dbname << " failed";
    }

    ~Thread() override
    {
        Post([this] { database->Shutdown(); });
        thread.join();
    }

    IDatabase* database = nullptr;

    // False, dropping the work, when the loop has ended.
    bool Post(std::function<void()> work)
    {
        // Held until the loop is told, so that the loop, which may end as soon
        // as it runs the work, is not deleted under our feet.
        std::lock_guard<std::mutex> posting(postMutex);
        if (!iomux) return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(work));
        }
        iomux->SetExecLocked(this, nullptr);
        return true;
    }

    // Waits until `ready` holds; it is checked under the lock that Signal takes.
    // The loop may still use the waiter's objects, so a wait that does not end
    // cannot just return: past the bound the program ends with a message.
    void Wait(std::function<bool()> ready)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, std::chrono::minutes(5), ready)) return;
        fprintf(stderr, "store test: the loop did not answer within five minutes\n");
        abort();
    }

    void Signal(std::function<void()> change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }

    IIoMux* iomux = nullptr;

private:
    void Main()
    {
        // The loop belongs to the thread that creates it.
        iomux = IIoMux::Create(true, 0);
        IDatabaseProvider* provider = CreatePostgreSQLDatabaseProvider();
        database = provider->CreateDatabase(iomux, this, this);
        database->Connect(Env("MESSAGES_TEST_DB_HOST"), dbname.c_str(), Env("MESSAGES_TEST_DB_USER"),
                          Env("MESSAGES_TEST_DB_PASSWORD"));
        iomux->Run();
        std::lock_guard<std::mutex> posting(postMutex);
        delete database;
        delete provider;
        delete iomux;
        iomux = nullptr;
    }

    void IoExec(void*) override
    {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty()) return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
    }

    void DatabaseConnectComplete(IDatabase*) override
    {
        Signal([this] { connected = true; });
    }
    void DatabaseShutdown(IDatabase*, db_error_t) override
    {
        Signal([this] { stopped = true; });
        iomux->Shutdown();
    }
    void DatabaseError(IDatabase*, db_error_t error) override
    {
        ADD_FAILURE() << "a request without user failed: " << DbErrorName(error);
    }
    char const* GetAppName() const override { return "messages"; }
    char const* GetAppDomain() const override { return "test"; }

    std::string const dbname;
    std::thread thread;
    std::mutex postMutex;
    std::mutex mutex;  // the queue and the flags
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool connected = false;
    bool stopped = false;
};

TestLoop::TestLoop(char const* dbname) : thread(new Thread(dbname))
{
    database = thread->database;
}

TestLoop::~TestLoop() = default;

IIoMux* TestLoop::IoMux() const
{
    return thread->iomux;
}

void TestLoop::Call(std::function<void()> work)
{
    bool done = false;
    bool posted = thread->Post([&] {
        work();
        thread->Signal([&] { done = true; });
    });
    ASSERT_TRUE(posted) << "the loop has ended";
    thread->Wait([&] { return done; });
}

namespace {

// Hears the report of one task and, from a deferred call, tells the test
// thread once the loop has unwound from the report.
class Reporter : public UTask, public UIoExec {
public:
    Reporter(std::function<void(ITask*)> progress, std::function<void()> finished)
        : progress(std::move(progress)), finished(std::move(finished))
    {
    }
    void TaskComplete(ITask*) override { Report(true); }
    void TaskFailed(ITask*) override { Report(false); }
    void TaskProgress(ITask* task, unsigned) override
    {
        if (progress)
            progress(task);
        else
            ADD_FAILURE() << "unexpected TaskProgress";
    }
    void IoExec(void*) override { finished(); }

    IIoMux* iomux = nullptr;
    bool completed = false;
    unsigned reports = 0;

private:
    void Report(bool complete)
    {
        completed = complete;
        if (reports++ == 0) iomux->SetExec(this, nullptr);
    }

    std::function<void(ITask*)> progress;
    std::function<void()> finished;
};

}  // namespace

bool TestLoop::Run(ITask& task, std::function<void(ITask*)> progress)
{
    bool done = false;
    Reporter reporter(progress, [&] { thread->Signal([&] { done = true; }); });
    reporter.iomux = thread->iomux;
    if (!thread->Post([&] { task.Start(&reporter); })) {
        ADD_FAILURE() << "the loop has ended";
        return false;
    }
    thread->Wait([&] { return done; });
    EXPECT_EQ(1u, reporter.reports) << "a task reports exactly once";
    return reporter.completed;
}

// ---- the store fixture -----------------------------------------------------

void StoreTest::SetUp()
{
    // The store is only ever tested against a real server: without one, fail.
    ASSERT_TRUE(ServerGiven()) << "no test database server: start one with "
                                  "eval \"$(scripts/lib/postgres start DIR)\" (MESSAGES_TEST_DB_HOST, MESSAGES_TEST_DB_NAME)";
    db.reset(new TestDatabase);
    loop.reset(new TestLoop(db->Name()));
    sql_.reset(new TestConnection(db->Name()));
    if (StartWithSchema()) {
        ASSERT_TRUE(InitSchema());
    }
}

void StoreTest::TearDown()
{
    loop.reset();
    sql_.reset();
    db.reset();
}

bool StoreTest::InitSchema()
{
    TaskDatabaseInit init(Database());
    return Run(init);
}

unsigned long long StoreTest::AddUser(char const* sip)
{
    return std::stoull(Value(std::string("INSERT INTO objects (sip, dn) VALUES ('") + sip + "', 'User " + sip +
                             "') RETURNING id"));
}

std::string StoreTest::Notified(unsigned long long message)
{
    return Value("SELECT COALESCE(string_agg(o.sip, ',' ORDER BY o.sip), '') FROM message_notifications n JOIN "
                 "objects o ON o.id = n.object WHERE n.message = " +
                 std::to_string(message));
}

std::string StoreTest::Tagged(unsigned long long message)
{
    return Value("SELECT COALESCE(string_agg(t.name, ',' ORDER BY t.name), '') FROM message_tags m JOIN tags t "
                 "ON t.id = m.tag WHERE m.message = " +
                 std::to_string(message));
}

void StoreTest::AddPeople()
{
    for (char const* sip : {alice, bob, carol}) AddUser(sip);
}

unsigned long long StoreTest::AddTag(char const* name)
{
    return std::stoull(Value(std::string("INSERT INTO tags (name) VALUES ('") + name + "') RETURNING id"));
}

#pragma once
// Runs the store's tasks against a real PostgreSQL server: every test gets a
// database of its own (so test programs may run in parallel on one server),
// the product's connection on an event loop in a thread of its own, and a
// blocking connection of the test to prepare and inspect rows.
//
// The server is the one named by MESSAGES_TEST_DB_HOST, _NAME, _USER and
// _PASSWORD (scripts/lib/postgres start); without them the tests are skipped.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/task.h"

class IIoMux;

typedef std::vector<std::vector<std::string>> Rows;

// SQL NULL in Rows.
extern char const* const kNull;

// A blocking libpq connection for the test's own statements.
class TestConnection {
public:
    explicit TestConnection(char const* dbname);
    ~TestConnection();
    // Runs `sql` (several statements allowed); the rows of the last one, every
    // value as text. A failing statement fails the test.
    Rows Query(std::string const& sql);
    // The first value of the first row.
    std::string Value(std::string const& sql);
    // False, leaving the failure to the caller, when the statement fails.
    bool TryExec(std::string const& sql);

private:
    PGconn* conn;
};

// A database of its own, created empty and dropped with this object.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    char const* Name() const { return name.c_str(); }

private:
    std::string name;
};

// The event loop with a connected PostgreSQLDatabase, on a thread of its own.
// The test thread hands work to it and waits for the answers, so that a test
// reads like a sequence of steps while the product code runs on its loop as in
// the server.
class TestLoop {
public:
    explicit TestLoop(char const* dbname);
    ~TestLoop();
    IDatabase* Database() const { return database; }
    // The loop itself, for objects that defer work on it.
    IIoMux* IoMux() const;

    // Runs `work` on the loop thread and returns when it has returned.
    void Call(std::function<void()> work);
    // Starts `task` on the loop and returns after its report, once the loop has
    // unwound from it. `progress` runs on the loop for every TaskProgress. True
    // when the task completed.
    bool Run(ITask& task, std::function<void(ITask*)> progress = nullptr);

private:
    class Thread;
    std::unique_ptr<Thread> thread;
    IDatabase* database = nullptr;
};

// The users most tests post as.
inline char const* const alice = "alice@example.com";
inline char const* const bob = "bob@example.com";
inline char const* const carol = "carol@example.com";

// A fresh database with the app's schema, and the loop connected to it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A test of the schema itself starts from an empty database.
    virtual bool StartWithSchema() const { return true; }

    // Creates the schema with TaskDatabaseInit; true when it completed.
    bool InitSchema();
    IDatabase* Database() const { return loop->Database(); }
    bool Run(ITask& task, std::function<void(ITask*)> progress = nullptr) { return loop->Run(task, progress); }
    Rows Query(std::string const& sql) { return sql_->Query(sql); }
    std::string Value(std::string const& sql) { return sql_->Value(sql); }
    // Inserts a user object with a display name; returns its id.
    unsigned long long AddUser(char const* sip);
    // Inserts alice, bob and carol.
    void AddPeople();
    // The SIP names a message notifies, and its tag names: sorted, joined by ",".
    std::string Notified(unsigned long long message);
    std::string Tagged(unsigned long long message);
    // The number of rows of `from` (a table, or a table with a condition).
    std::string Count(std::string const& from) { return Value("SELECT COUNT(*) FROM " + from); }
    // Inserts a tag; returns its id.
    unsigned long long AddTag(char const* name);

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TestLoop> loop;
    std::unique_ptr<TestConnection> sql_;
};

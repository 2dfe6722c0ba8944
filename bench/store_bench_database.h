#pragma once
// What the store benchmarks share: a database of their own on the server named
// by MESSAGES_TEST_DB_HOST, _NAME, _USER and _PASSWORD (scripts/lib/postgres
// start), a blocking libpq connection to fill it or to serve as a baseline, and
// the product's connection on an event loop run by the benchmark's own thread.

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "db/postgresql_provider.h"
#include "messages/store/schema.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"

namespace store_bench {

inline char const* Env(char const* name)
{
    char const* value = getenv(name);
    return value ? value : "";
}

inline bool ServerGiven()
{
    return *Env("MESSAGES_TEST_DB_HOST") && *Env("MESSAGES_TEST_DB_NAME");
}

// A blocking connection; a failing statement ends the program, since every
// figure after it would be wrong.
class Blocking {
public:
    explicit Blocking(char const* dbname)
    {
        char const* keywords[] = {"host", "dbname", "user", "password", nullptr};
        char const* values[] = {Env("MESSAGES_TEST_DB_HOST"), dbname, Env("MESSAGES_TEST_DB_USER"),
                                Env("MESSAGES_TEST_DB_PASSWORD"), nullptr};
        conn = PQconnectdbParams(keywords, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) Die("connect", PQerrorMessage(conn));
    }
    ~Blocking() { PQfinish(conn); }
    Blocking(Blocking const&) = delete;
    Blocking& operator=(Blocking const&) = delete;

    // The first value of the first row, "" when there is none.
    std::string Exec(std::string const& sql)
    {
        PGresult* result = PQexec(conn, sql.c_str());
        ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Die(sql.c_str(), PQresultErrorMessage(result));
        std::string value = PQntuples(result) > 0 && PQnfields(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        return value;
    }

private:
    [[noreturn]] static void Die(char const* what, char const* error)
    {
        fprintf(stderr, "%.200s: %s\n", what, error);
        exit(1);
    }
    PGconn* conn;
};

// A database of its own, dropped with this object.
class Database {
public:
    explicit Database(char const* purpose)
        : name(std::string("messages_bench_") + purpose + "_" + std::to_string(getpid()))
    {
        Blocking(Env("MESSAGES_TEST_DB_NAME")).Exec("CREATE DATABASE " + name);
    }
    ~Database() { Blocking(Env("MESSAGES_TEST_DB_NAME")).Exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"); }
    char const* Name() const { return name.c_str(); }

private:
    std::string name;
};

// The product's connection on an event loop in the calling thread. A loop runs
// once: make one per benchmark run.
class Loop : public UDatabase, public IInstanceLog {
public:
    explicit Loop(char const* dbname)
        : iomux(IIoMux::Create(true, 0)), provider(CreatePostgreSQLDatabaseProvider()),
          database(provider->CreateDatabase(iomux, this, this))
    {
        database->Connect(Env("MESSAGES_TEST_DB_HOST"), dbname, Env("MESSAGES_TEST_DB_USER"),
                          Env("MESSAGES_TEST_DB_PASSWORD"));
    }
    ~Loop() override
    {
        delete database;
        delete provider;
        delete iomux;
    }

    // Runs the loop; `start` is called once connected. Returns after Stop.
    void Run(std::function<void()> start)
    {
        onConnected = std::move(start);
        iomux->Run();
    }
    void Stop() { database->Shutdown(); }
    IDatabase* Database() const { return database; }

    void DatabaseConnectComplete(IDatabase*) override { onConnected(); }
    void DatabaseShutdown(IDatabase*, db_error_t reason) override
    {
        if (reason != DB_OK) fprintf(stderr, "database shut down: %s\n", DbErrorName(reason));
        iomux->Shutdown();
    }
    void DatabaseError(IDatabase*, db_error_t error) override
    {
        fprintf(stderr, "database error: %s\n", DbErrorName(error));
    }
    char const* GetAppName() const override { return "messages"; }
    char const* GetAppDomain() const override { return "bench"; }

private:
    IIoMux* const iomux;
    IDatabaseProvider* const provider;
    IDatabase* const database;
    std::function<void()> onConnected;
};

// Runs one task to its report on a loop of its own: for preparing, not for timing.
class Once : public UTask {
public:
    Once(char const* dbname, std::function<ITask*(IDatabase*)> make) : loop(dbname)
    {
        ITask* task = nullptr;
        loop.Run([&] {
            task = make(loop.Database());
            task->Start(this);
        });
        delete task;
        if (!completed) {
            fprintf(stderr, "a preparing task failed\n");
            exit(1);
        }
    }
    void TaskComplete(ITask*) override { Done(true); }
    void TaskFailed(ITask*) override { Done(false); }

private:
    void Done(bool complete)
    {
        completed = complete;
        loop.Stop();
    }
    Loop loop;
    bool completed = false;
};

// Creates the schema.
inline void InitSchema(char const* dbname)
{
    Once(dbname, [](IDatabase* database) { return new TaskDatabaseInit(database); });
}

}  // namespace store_bench

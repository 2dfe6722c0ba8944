// Posts per second through TaskStoreMessage (the confident path, two notified
// users and two tags) against the same statements sent in one transaction by a
// blocking libpq loop, in the same run on the same database. Needs the test
// database server (scripts/lib/postgres start); without it nothing is measured.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "messages/task_store_message.h"
#include "store_bench_database.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<store_bench::Database> database;
std::map<std::string, double> secondsPerPost;  // of each benchmark's last run

void Record(benchmark::State& state, char const* name, Clock::time_point start)
{
    if (state.iterations() > 0)
        secondsPerPost[name] = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
}

// Stores one post after the other from the loop, as the server does.
class Poster : public UTask {
public:
    Poster(benchmark::State& state, store_bench::Loop& loop) : state(state), loop(loop) {}

    void Next()
    {
        if (!state.KeepRunning()) return loop.Stop();
        post = new TaskStoreMessage(loop.Database(), nullptr, 0, 0, "alice@example.com", "alice@example.com",
                                    "a message of an ordinary length, a sentence or two");
        post->AddNotification("bob@example.com");
        post->AddNotification("carol@example.com");
        post->AddTag("news");
        post->AddTag("urgent");
        post->Start(this);
    }
    void TaskComplete(ITask*) override
    {
        delete post;
        Next();
    }
    void TaskFailed(ITask*) override
    {
        delete post;
        state.SkipWithError("the store failed");
        loop.Stop();
    }

private:
    benchmark::State& state;
    store_bench::Loop& loop;
    TaskStoreMessage* post = nullptr;
};

void StoreMessageTask(benchmark::State& state)
{
    store_bench::Loop loop(database->Name());
    Poster poster(state, loop);
    Clock::time_point start;
    loop.Run([&] {
        start = Clock::now();
        poster.Next();
    });
    Record(state, "task", start);
}
BENCHMARK(StoreMessageTask)->UseRealTime();

void StoreMessageBlockingLibpq(benchmark::State& state)
{
    store_bench::Blocking sql(database->Name());
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        sql.Exec("BEGIN");
        std::string discussion = sql.Exec("INSERT INTO discussions (topic) VALUES((SELECT id FROM objects WHERE "
                                          "LOWER(sip)=LOWER('alice@example.com'))) RETURNING id");
        std::string message = sql.Exec("INSERT INTO messages(adds_to,author,text) VALUES(" + discussion +
                                       ",(SELECT id FROM objects WHERE LOWER(sip)=LOWER('alice@example.com')),'a "
                                       "message of an ordinary length, a sentence or two') RETURNING id");
        for (char const* tag : {"news", "urgent"})
            sql.Exec("INSERT INTO message_tags (message,tag) VALUES(" + message +
                     ",(SELECT id FROM tags WHERE name='" + tag + "'))");
        for (char const* name : {"bob@example.com", "carol@example.com"})
            sql.Exec("INSERT INTO message_notifications (message,object) VALUES(" + message +
                     ",(SELECT id FROM objects WHERE LOWER(sip)=LOWER('" + name + "')))");
        sql.Exec("COMMIT");
    }
    Record(state, "libpq", start);
}
BENCHMARK(StoreMessageBlockingLibpq)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!store_bench::ServerGiven()) {
        fprintf(stderr, "bench_store: no database server (MESSAGES_TEST_DB_HOST, MESSAGES_TEST_DB_NAME); nothing "
                        "measured\n");
        return 0;
    }
    database.reset(new store_bench::Database("store"));
    store_bench::InitSchema(database->Name());
    store_bench::Blocking(database->Name())
        .Exec("INSERT INTO objects (sip, dn) VALUES ('alice@example.com', 'Alice'), ('bob@example.com', 'Bob'), "
              "('carol@example.com', 'Carol'); INSERT INTO tags (name) VALUES ('news'), ('urgent')");
    benchmark::RunSpecifiedBenchmarks();
    if (secondsPerPost.count("task") && secondsPerPost.count("libpq"))
        printf("posts per second: TaskStoreMessage %.0f, blocking libpq %.0f, ratio %.2fx\n", 1 / secondsPerPost["task"],
               1 / secondsPerPost["libpq"], secondsPerPost["libpq"] / secondsPerPost["task"]);
    benchmark::Shutdown();
    database.reset();
    return 0;
}

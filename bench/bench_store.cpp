// Posts per second through TaskStoreMessage (the confident path, two notified
// users and two tags) against the same statements sent in one transaction by a
// blocking libpq loop, on the same database in the same run. Each iteration
// times one block of posts of each side, back to back and in alternating order,
// so that the load of a shared machine weighs on both alike. Every post is a
// commit: against a durable server (scripts/bench) the figures include what
// making a post durable costs. Needs the database server of scripts/lib/postgres;
// without it nothing is measured.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "messages/store/task_store_message.h"
#include "store_bench_database.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned const postsPerBlock = 50;

std::unique_ptr<store_bench::Database> database;
double allPosts = 0, allTaskSeconds = 0, allLibpqSeconds = 0;  // over every run, repetitions included

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stores posts one after the other from a loop of its own, as the server does,
// timed from the connection's completion to the last report.
class Poster : public UTask {
public:
    explicit Poster(unsigned count) : remaining(count) {}

    // The seconds the posts took; negative when a store failed.
    double Run()
    {
        store_bench::Loop loop(database->Name());
        this->loop = &loop;
        loop.Run([this] {
            start = Clock::now();
            Next();
        });
        return elapsed;
    }

    void TaskComplete(ITask*) override { Next(); }
    void TaskFailed(ITask*) override
    {
        post.reset();
        elapsed = -1;
        loop->Stop();
    }

private:
    void Next()
    {
        post.reset();
        if (!remaining--) {
            elapsed = Seconds(start);
            return loop->Stop();
        }
        post.reset(new TaskStoreMessage(loop->Database(), nullptr, 0, 0, "alice@example.com", "alice@example.com",
                                        "a message of an ordinary length, a sentence or two"));
        post->AddNotification("bob@example.com");
        post->AddNotification("carol@example.com");
        post->AddTag("news");
        post->AddTag("urgent");
        post->Start(this);
    }

    unsigned remaining;
    store_bench::Loop* loop = nullptr;
    std::unique_ptr<TaskStoreMessage> post;
    Clock::time_point start;
    double elapsed = 0;
};

// The same statements, one round trip each, on a connection of its own.
double BlockingPosts(unsigned count)
{
    store_bench::Blocking sql(database->Name());
    Clock::time_point start = Clock::now();
    for (unsigned i = 0; i < count; i++) {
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
    return Seconds(start);
}

void StorePosts(benchmark::State& state)
{
    double task = 0, libpq = 0, posts = 0;
    bool libpqFirst = true;
    for (auto _ : state) {
        if (libpqFirst) libpq += BlockingPosts(postsPerBlock);
        double seconds = Poster(postsPerBlock).Run();
        if (seconds < 0) return state.SkipWithError("the store failed");
        task += seconds;
        if (!libpqFirst) libpq += BlockingPosts(postsPerBlock);
        libpqFirst = !libpqFirst;
        posts += postsPerBlock;
    }
    state.counters["task_posts_per_s"] = posts / task;
    state.counters["libpq_posts_per_s"] = posts / libpq;
    state.counters["ratio"] = libpq / task;
    allPosts += posts;
    allTaskSeconds += task;
    allLibpqSeconds += libpq;
}
BENCHMARK(StorePosts)->MinTime(5.0)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    {
        // What the figures were measured against.
        store_bench::Blocking settings(database->Name());
        printf("server: fsync=%s synchronous_commit=%s\n", settings.Exec("SHOW fsync").c_str(),
               settings.Exec("SHOW synchronous_commit").c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    if (allPosts > 0)
        printf("posts per second over all runs (%.0f posts each): TaskStoreMessage %.0f, blocking libpq %.0f, "
               "ratio %.2f\n",
               allPosts, allPosts / allTaskSeconds, allPosts / allLibpqSeconds, allLibpqSeconds / allTaskSeconds);
    benchmark::Shutdown();
    database.reset();
    return 0;
}

// Reading as the database grows: the first page of 20 top-level messages of a
// topic with the reader's per-user columns, the first page of one discussion's
// replies, and the reader's unread count, each on databases holding 1,000,
// 10,000 and 100,000 messages (all in one topic, in up to 5,000 discussions).
// The baseline is the same read at 1,000 messages; the growth table is printed
// at the end. Needs the test database server (scripts/lib/postgres start);
// without it nothing is measured.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "messages/store/message_filter.h"
#include "messages/store/task_read_messages.h"
#include "messages/store/task_unread_count.h"
#include "store_bench_database.h"

namespace {

using Clock = std::chrono::steady_clock;

char const* const topicOwner = "user1@example.com";
char const* const reader = "user2@example.com";
long const sizes[] = {1000, 10000, 100000};

struct Filled {
    std::unique_ptr<store_bench::Database> database;
    unsigned long long hot;  // the discussion whose replies are read
};
std::map<long, Filled> databases;
std::map<std::string, std::map<long, double>> seconds;  // read, size: per read, of the last run

// `messages` messages in one topic of 50 users: up to 5,000 discussions, one of
// them (the latest) with 20 replies, the rest of the messages replies spread
// over the others; the reader has read every other message and every tenth is
// liked.
Filled& Fill(long messages)
{
    Filled& filled = databases[messages];
    if (filled.database) return filled;
    std::string const tag = std::to_string(messages);
    filled.database.reset(new store_bench::Database(("read" + tag).c_str()));
    store_bench::InitSchema(filled.database->Name());
    long const discussions = std::min(5000L, messages - 21);
    long const replies = messages - discussions - 21;
    filled.hot = discussions + 1;
    std::string const d = std::to_string(discussions), h = std::to_string(filled.hot), r = std::to_string(replies);
    store_bench::Blocking sql(filled.database->Name());
    sql.Exec("INSERT INTO objects (sip, dn) SELECT 'user' || i || '@example.com', 'User ' || i FROM "
              "generate_series(1, 50) i;"
              "INSERT INTO discussions (topic) SELECT 1 FROM generate_series(1, " + h + ");"
              "INSERT INTO messages (adds_to, author, text, time) SELECT i, 1 + i % 50, 'first', i FROM "
              "generate_series(1, " + h + ") i;"
              "INSERT INTO messages (adds_to, replies_to, author, text, time) SELECT " + h + ", " + h +
              ", 1 + i % 50, 'reply', 1000000 + i FROM generate_series(1, 20) i;"
              "INSERT INTO messages (adds_to, replies_to, author, text, time) SELECT 1 + i % " + d + ", 1 + i % " + d +
              ", 1 + i % 50, 'reply', 10000 + i FROM generate_series(1, " + r + ") i;"
              "INSERT INTO message_read (message, object) SELECT id, 2 FROM messages WHERE id % 2 = 0 AND author <> 2;"
              "INSERT INTO message_likes (message, object) SELECT id, 1 + id % 50 FROM messages WHERE id % 10 = 0");
    sql.Exec("VACUUM ANALYZE objects, discussions, messages, message_read, message_likes");
    return filled;
}

// Runs one read after the other from the loop, as the server does, taking
// every row as it comes.
class Reader : public UTask {
public:
    Reader(benchmark::State& state, store_bench::Loop& loop, std::function<ITask*(IDatabase*)> make)
        : state(state), loop(loop), make(std::move(make))
    {
    }
    void Next()
    {
        if (!state.KeepRunning()) return loop.Stop();
        task = make(loop.Database());
        task->Start(this);
    }
    void TaskProgress(ITask* read, unsigned) override
    {
        auto* list = static_cast<TaskReadMessages*>(read);
        unsigned long long id, addsTo, repliesTo, time, rtime, readTime;
        char const *author, *dn, *topic, *text;
        unsigned rcount, likes, unread;
        bool like;
        list->Get(id, addsTo, repliesTo, author, dn, topic, text, time, rtime, rcount, likes, like, readTime, unread);
        rows++;
        list->Next();
    }
    void TaskComplete(ITask*) override
    {
        delete task;
        Next();
    }
    void TaskFailed(ITask*) override
    {
        delete task;
        state.SkipWithError("the read failed");
        loop.Stop();
    }
    unsigned long long rows = 0;

private:
    benchmark::State& state;
    store_bench::Loop& loop;
    std::function<ITask*(IDatabase*)> make;
    ITask* task = nullptr;
};

void Measure(benchmark::State& state, char const* name, std::function<ITask*(IDatabase*, unsigned long long)> make)
{
    Filled& filled = Fill(state.range(0));
    store_bench::Loop loop(filled.database->Name());
    Reader reader(state, loop, [&](IDatabase* database) { return make(database, filled.hot); });
    Clock::time_point start;
    loop.Run([&] {
        start = Clock::now();
        reader.Next();
    });
    if (state.iterations() > 0) {
        seconds[name][state.range(0)] =
            std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
        state.counters["rows"] = double(reader.rows) / state.iterations();
    }
}

MessageFilter const& TopicFilter()
{
    static MessageFilter filter(MessageFilter::AND);
    if (filter.FilterEmpty()) filter.AddTopic(topicOwner);
    return filter;
}

void TopLevelPage(benchmark::State& state)
{
    Measure(state, "top-level page", [](IDatabase* database, unsigned long long) {
        return new TaskReadMessages(database, 20, 0, false, false, reader, &TopicFilter(), 0, 0);
    });
}

void DiscussionPage(benchmark::State& state)
{
    Measure(state, "discussion page", [](IDatabase* database, unsigned long long hot) {
        return new TaskReadMessages(database, 20, hot, true, false, reader, nullptr, 0, 0);
    });
}

void UnreadCount(benchmark::State& state)
{
    Measure(state, "unread count", [](IDatabase* database, unsigned long long) {
        return new TaskUnreadCount(database, reader, &TopicFilter(), 0);
    });
}

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    for (long size : sizes) benchmark->Arg(size);
    benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(TopLevelPage)->Apply(Sizes);
BENCHMARK(DiscussionPage)->Apply(Sizes);
BENCHMARK(UnreadCount)->Apply(Sizes);

void PrintGrowth()
{
    printf("%-16s %12s %12s %12s %16s\n", "read", "1,000", "10,000", "100,000", "100,000 / 1,000");
    for (auto const& read : seconds) {
        auto const& at = read.second;
        if (at.size() != 3) continue;
        printf("%-16s %9.3f ms %9.3f ms %9.3f ms %15.1fx\n", read.first.c_str(), at.at(1000) * 1e3,
               at.at(10000) * 1e3, at.at(100000) * 1e3, at.at(100000) / at.at(1000));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!store_bench::ServerGiven()) {
        fprintf(stderr, "bench_read: no database server (MESSAGES_TEST_DB_HOST, MESSAGES_TEST_DB_NAME); nothing "
                        "measured\n");
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintGrowth();
    benchmark::Shutdown();
    databases.clear();
    return 0;
}

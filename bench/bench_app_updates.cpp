// The live-update fan-out: one update passed over 10,000 and 100,000 filters
// (one idle session each), against the bare cost of calling the same Test on
// the same filters from a vector. The pass is driven one deferred call at a
// time, as the loop would run it. FanOut gives the time per filter and per
// loop turn (one slice of ten tests) from whole passes; LongestSlice times
// every slice and reports the longest, which is how long the loop is held at
// most. "accept" filters also write and send their update (to a
// websocket that only counts). IdleSessionMemory reports the heap used by an
// idle session with one filter.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appws/app_update.h"
#include "appws/app_updates.h"
#include "appws/app_updates_filter.h"
#include "appws/app_updates_filters.h"
#include "appws/app_updates_session.h"
#include "ratio_reporter.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "util/json_io.h"
#include "webserver/plugin.h"
#include "webserver/websocket.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class QuietLog : public IInstanceLog {
public:
    char const* GetAppName() const override { return "bench"; }
    char const* GetAppDomain() const override { return "updates"; }
};

// Runs deferred calls only: the one pending exec, one call per "turn", each timed.
class SliceLoop : public IIoMux {
public:
    void Run() override {}
    void FDAdd(int, UIoContext*, bool) override {}
    void FDClose(UIoContext*) override {}
    void FDUnblock(int) override {}
    bool CanAcceptFD() override { return true; }
    void RegisterSignalConsumer(ISignalConsumer*) override {}
    void RegisterShutdownHandler(IShutdownHandler*) override {}
    void RegisterChildExitedHandler(IChildExitedHandler*) override {}
    void UnRegisterChildExitedHandler(IChildExitedHandler*) override {}
    void Lock() override {}
    void UnLock() override {}
    void SetExec(UIoExec* exec, void*) override { pending = exec; }
    void SetExecLocked(UIoExec* exec, void*) override { pending = exec; }
    void CancelSetExec(UIoExec* exec) override
    {
        if (pending == exec) pending = nullptr;
    }
    void Shutdown() override {}
    void ShutdownTimeout() override {}
    void ShutdownComplete(IShutdownHandler*) override {}

    struct Pass {
        double seconds = 0;     // the whole pass
        double cpuSeconds = 0;  // the same in the thread's CPU time
        unsigned turns = 0;
    };
    // Runs the pending exec until the pass is over. With `slices` the time of
    // every call is appended there (the two clock reads around it make each an
    // upper bound).
    Pass RunPass(std::vector<double>* slices = nullptr)
    {
        Pass pass;
        auto start = Clock::now();
        double cpuStart = ThreadSeconds();
        while (UIoExec* exec = pending) {
            pending = nullptr;
            auto sliceStart = slices ? Clock::now() : Clock::time_point();
            exec->IoExec(nullptr);
            if (slices) slices->push_back(std::chrono::duration<double>(Clock::now() - sliceStart).count());
            pass.turns++;
        }
        pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        pass.cpuSeconds = ThreadSeconds() - cpuStart;
        return pass;
    }

private:
    UIoExec* pending = nullptr;
};

// The web server side of a websocket that takes every message and does nothing.
class NullWebsocket : public IWebsocket {
public:
    char const* GetHost() override { return "host"; }
    char const* GetPath() override { return "/"; }
    bool IsSysClientAuthenticated() override { return false; }
    bool IsLocalHost() override { return false; }
    bool IsEncryptedConnection() override { return false; }
    void Send(void const*, size_t len, bool) override { bytes += len; }
    void Recv(void*, size_t) override {}
    void Close() override {}
    size_t bytes = 0;
};

// A link whose only use here is the accept of the session's constructor.
class NullPlugin : public IWebserverPlugin {
public:
    void SendCertificate(char const*, unsigned char const*, size_t, char const*, UWebserverPlugin*) override {}
    void HttpListen(char const*, UWebserverPlugin*, char const*, char const*, char const*) override {}
    void HttpListen(char const*, UWebserverPlugin*, bool, char const*) override {}
    void PassthroughListen(char const*, UWebserverPlugin*) override {}
    void WebsocketListen(char const*, UWebserverPlugin*) override {}
    void Cancel(wsr_cancel_type_t) override {}
    void Redirect(char const*) override {}
    bool BuildRedirect(char const*, char const*, size_t) override { return false; }
    void Accept(UWebserverGet*) override {}
    void Accept(UWebserverPost*) override {}
    void Accept(UWebserverPut*) override {}
    void Accept(UWebserverPassthrough*) override {}
    void Accept(UWebserverPropfind*) override {}
    void Accept(UWebserverMove*) override {}
    void Accept(UWebserverMkCol*) override {}
    void Accept(UWebserverCopy*) override {}
    void Accept(UWebserverDelete*) override {}
    void Accept(UWebserverLock*) override {}
    void Accept(UWebserverUnlock*) override {}
    void Accept(UWebserverProppatch*) override {}
    void Accept(UWebserverOptions*) override {}
    void WebsocketAccept(UWebsocket*) override {}
    void RequestUserPasswordResult(uint32_t, char const*, char const*) override {}
    void Close() override {}
};

class BenchSession : public AppUpdatesSession {
public:
    BenchSession(AppUpdates* updates, IWebserverPlugin* plugin, IInstanceLog* log, IWebsocket* websocket)
        : AppUpdatesSession(updates, plugin, log, nullptr)
    {
        static_cast<UWebsocket*>(this)->WebsocketAcceptComplete(websocket);
    }
    // The web server's confirmation of the update sent.
    void Confirm(IWebsocket* websocket) { static_cast<UWebsocket*>(this)->WebsocketSendResult(websocket); }

protected:
    void AppWebsocketMessage(json_io&, unsigned short, char const*, char const*) override {}
    void AppWebsocketClosed() override {}
    void ResponseSent() override {}
};

class Update : public AppUpdate {
public:
    explicit Update(AppUpdatesFilters& registry) : AppUpdate(registry, nullptr) {}
    unsigned id = 42;
};

class Filter : public AppUpdatesFilter<Update> {
public:
    Filter(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src, unsigned topic)
        : AppUpdatesFilter<Update>(registry, session, src, nullptr), topic(topic)
    {}
    using AppUpdatesFilter<Update>::Test;
    using AppUpdatesFilter<Update>::Send;
    bool Test(Update* update) override { return accept || update->id == topic; }
    void Send(Update* update) override
    {
        char numbers[16];
        char* b = numbers;
        json_io json(numbers);
        unsigned short root = json.add_object(json_io::NONE, nullptr);
        json.add_string(root, "mt", "Add");
        json.add_string(root, "src", Src());
        json.add_unsigned(root, "id", update->id, b);
        static_cast<BenchSession*>(Session())->SendUpdate(json, b);
    }
    unsigned const topic;
    bool accept = false;
};

// One idle session with one filter per filter tested.
struct Instance {
    Instance(size_t sessions, bool accept) : updates(&loop)
    {
        for (size_t i = 0; i < sessions; i++) {
            all.push_back(std::make_unique<BenchSession>(&updates, &plugin, &log, &websocket));
            auto filter = new Filter(registry, all.back().get(), "list", unsigned(i + 1000));
            filter->accept = accept;
            filters.push_back(filter);
        }
    }
    SliceLoop loop;
    QuietLog log;
    NullPlugin plugin;
    NullWebsocket websocket;
    AppUpdatesFilters registry;
    AppUpdates updates;
    std::vector<std::unique_ptr<BenchSession>> all;  // each deletes its filter
    std::vector<Filter*> filters;
};

// Confirms the update each session has on the wire, outside the timing.
void ConfirmAll(benchmark::State& state, Instance& instance)
{
    state.PauseTiming();
    for (auto& session : instance.all) session->Confirm(&instance.websocket);
    state.ResumeTiming();
}

// The time per filter and per loop turn, from whole passes.
void FanOut(benchmark::State& state)
{
    size_t const n = size_t(state.range(0));
    bool const accept = state.range(1) != 0;
    Instance instance(n, accept);
    double seconds = 0;
    double cpuSeconds = 0;
    unsigned turns = 0;
    for (auto _ : state) {
        instance.updates.StartUpdate(new Update(instance.registry));
        SliceLoop::Pass pass = instance.loop.RunPass();
        state.SetIterationTime(pass.seconds);
        seconds += pass.seconds;
        cpuSeconds += pass.cpuSeconds;
        turns += pass.turns;
        if (accept) ConfirmAll(state, instance);
    }
    // Wall and CPU time: on a busy machine the wall time includes other work.
    double const iterations = double(state.iterations());
    state.counters["ns_per_filter"] = seconds * 1e9 / (iterations * double(n));
    state.counters["ns_per_turn"] = seconds * 1e9 / double(turns);
    state.counters["cpu_ns_per_filter"] = cpuSeconds * 1e9 / (iterations * double(n));
    state.counters["cpu_ns_per_turn"] = cpuSeconds * 1e9 / double(turns);
    state.counters["turns"] = double(turns) / iterations;
}
BENCHMARK(FanOut)
    ->ArgNames({"filters", "accept"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->UseManualTime()
    ->MinTime(1)
    ->Unit(benchmark::kMicrosecond);

// The longest slice of a pass: how long the loop is held at most. A slice
// during which the machine ran something else looks long once; each slice's
// time is therefore its shortest over all passes, and the longest of those is
// reported, with the median slice.
void LongestSlice(benchmark::State& state)
{
    size_t const n = size_t(state.range(0));
    bool const accept = state.range(1) != 0;
    Instance instance(n, accept);
    std::vector<double> best;
    std::vector<double> slices;
    for (auto _ : state) {
        slices.clear();
        instance.updates.StartUpdate(new Update(instance.registry));
        instance.loop.RunPass(&slices);
        if (best.empty()) best = slices;
        for (size_t i = 0; i < best.size() && i < slices.size(); i++) best[i] = std::min(best[i], slices[i]);
        if (accept) ConfirmAll(state, instance);
    }
    std::sort(best.begin(), best.end());
    state.counters["longest_slice_ns"] = best.empty() ? 0 : best.back() * 1e9;
    state.counters["median_slice_ns"] = best.empty() ? 0 : best[best.size() / 2] * 1e9;
}
BENCHMARK(LongestSlice)
    ->ArgNames({"filters", "accept"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->MinTime(1)
    ->Unit(benchmark::kMicrosecond);

// The same Test calls on the same filters, in one loop over a vector.
void PlainTest(benchmark::State& state)
{
    size_t const n = size_t(state.range(0));
    Instance instance(n, false);
    Update update(instance.registry);
    for (auto _ : state) {
        unsigned accepted = 0;
        for (Filter* filter : instance.filters) accepted += filter->Test(static_cast<AppUpdate*>(&update));
        benchmark::DoNotOptimize(accepted);
    }
    state.counters["ns_per_filter"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(PlainTest)
    ->ArgNames({"filters", "accept"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->MinTime(1)
    ->Unit(benchmark::kMicrosecond);

// Heap bytes of idle sessions with one filter each (the session, its filter
// and the filter's src), per session.
void IdleSessionMemory(benchmark::State& state)
{
    size_t const n = 10000;
    double perSession = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SliceLoop loop;
        QuietLog log;
        NullPlugin plugin;
        NullWebsocket websocket;
        AppUpdatesFilters registry;
        AppUpdates updates(&loop);
        std::vector<std::unique_ptr<BenchSession>> sessions;
        sessions.reserve(n);
        size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        for (size_t i = 0; i < n; i++) {
            sessions.push_back(std::make_unique<BenchSession>(&updates, &plugin, &log, &websocket));
            new Filter(registry, sessions.back().get(), "list", 0);
        }
        state.PauseTiming();
        perSession = double(mallinfo2().uordblks - before) / double(n);
        sessions.clear();
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_session"] = perSession;
    state.counters["sizeof_session"] = double(sizeof(BenchSession));
    state.counters["sizeof_filter"] = double(sizeof(Filter));
}
BENCHMARK(IdleSessionMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"FanOut/filters:10000/accept:0/min_time:1.000/manual_time",
                                     "PlainTest/filters:10000/accept:0/min_time:1.000"},
                                    {"FanOut/filters:100000/accept:0/min_time:1.000/manual_time",
                                     "PlainTest/filters:100000/accept:0/min_time:1.000"}});
}

// Queuing and dispatching deferred calls, against a queue of std::function.
// The allocation counter shows that the first pending request of an exec
// allocates nothing; only a second pending request of the same exec takes an
// anchor.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <new>
#include <vector>

#include "ratio_reporter.h"
#include "runtime/iomux.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(size_t size)
{
    allocations++;
    if (void* p = malloc(size ? size : 1)) return p;
    abort();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
#pragma GCC diagnostic pop

namespace {

constexpr int batch = 1000;

class Counter : public UIoExec {
public:
    void IoExec(void*) override { calls++; }
    long calls = 0;
};

// Each loop iteration queues `batch` requests (each exec `perExec` times) and
// queues itself again, until the benchmark has run enough iterations.
class Driver : public UIoExec {
public:
    Driver(IIoMux* iomux, benchmark::State& state, int perExec)
        : iomux(iomux), state(state), perExec(perExec), execs(batch / perExec)
    {
    }
    void IoExec(void*) override
    {
        if (!state.KeepRunningBatch(batch)) {
            iomux->Shutdown();
            return;
        }
        long before = allocations;
        for (int round = 0; round < perExec; round++)
            for (auto& exec : execs) iomux->SetExec(&exec, nullptr);
        queuedAllocations += allocations - before;
        iomux->SetExec(this, nullptr);
    }
    IIoMux* iomux;
    benchmark::State& state;
    int perExec;
    std::vector<Counter> execs;
    long queuedAllocations = 0;
};

void SetExecDispatch(benchmark::State& state)
{
    IIoMux* iomux = IIoMux::Create(true, 0);
    Driver driver(iomux, state, int(state.range(0)));
    iomux->SetExec(&driver, nullptr);
    iomux->Run();
    state.counters["allocations_per_call"] =
        benchmark::Counter(double(driver.queuedAllocations) / double(state.iterations()));
    delete iomux;
}
BENCHMARK(SetExecDispatch)->Arg(1)->Arg(2)->ArgName("requests_per_exec");

void FunctionQueueDispatch(benchmark::State& state)
{
    std::deque<std::function<void()>> queue;
    long calls = 0;
    while (state.KeepRunningBatch(batch)) {
        for (int i = 0; i < batch; i++) queue.emplace_back([&calls] { calls++; });
        while (!queue.empty()) {
            queue.front()();
            queue.pop_front();
        }
    }
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(FunctionQueueDispatch);

}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"SetExecDispatch/requests_per_exec:1", "FunctionQueueDispatch"},
                                    {"SetExecDispatch/requests_per_exec:2", "FunctionQueueDispatch"}});
}

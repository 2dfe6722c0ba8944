// Starting and cancelling one timer while 100,000 others run, against a timer
// list kept in a std::multimap (the usual standard-container design).

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ratio_reporter.h"
#include "runtime/iomux_epoll.h"
#include "runtime/timer.h"

namespace {

// Timers already running while the probe is started and cancelled; both benchmarks fill their
// structure with this many first.
constexpr int runningTimers = 100000;

class Idle : public UTimer {
public:
    void TimerOnTimeout(ITimer*) override {}
};

std::vector<unsigned> Timeouts(int n)
{
    // The fixed seed gives both benchmarks the same timeouts. 1000 + random() % 600000 lies in
    // 1000..600999, so many values repeat among 100,000 draws.
    std::mt19937 random(1);
    std::vector<unsigned> timeouts(n);
    for (auto& t : timeouts) t = 1000 + random() % 600000;  // 1 s to 10 min, many shared
    return timeouts;
}

void TimerStartCancel(benchmark::State& state)
{
    IIoMux* iomux = IIoMux::Create(true, 0);
    Idle idle;
    std::vector<std::unique_ptr<ITimer>> timers;
    for (unsigned timeout : Timeouts(runningTimers)) {
        timers.push_back(std::make_unique<ITimer>(iomux, &idle));
        timers.back()->Start(timeout);
    }
    ITimer probe(iomux, &idle);
    auto const timeouts = Timeouts(1024);
    size_t i = 0;
    for (auto _ : state) {
        // `i++ & 1023` cycles through the 1024 probe timeouts: iteration 1024 uses index 0 again.
        probe.Start(timeouts[i++ & 1023]);
        probe.Cancel();
    }
    // The timers go before the iomux they were created on.
    timers.clear();
    delete iomux;
}
BENCHMARK(TimerStartCancel);

void MultimapStartCancel(benchmark::State& state)
{
    std::multimap<unsigned, void*> timers;
    for (unsigned timeout : Timeouts(runningTimers)) timers.emplace(timeout, nullptr);
    auto const timeouts = Timeouts(1024);
    size_t i = 0;
    int probe;
    for (auto _ : state) {
        // emplace returns the new element, so erase removes just the probe even when other entries
        // share its key.
        auto it = timers.emplace(timeouts[i++ & 1023], &probe);
        timers.erase(it);
    }
}
BENCHMARK(MultimapStartCancel);

}  // namespace

int main(int argc, char** argv)
{
    // Also prints TimerStartCancel's time as a ratio of MultimapStartCancel's.
    return RunBenchmarksWithRatios(argc, argv, {{"TimerStartCancel", "MultimapStartCancel"}});
}

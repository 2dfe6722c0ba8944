#include "runtime/timer.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/iomux_epoll.h"

namespace {

struct Loop {
    Loop() : iomux(static_cast<IoMux*>(IIoMux::Create(true, 0))) {}
    ~Loop() { delete iomux; }
    IoMux* iomux;
};

// Milliseconds of the monotonic clock, truncated as the loop's clock is.
long long MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// A timer that records its firing and may run an action from its callback.
class Probe : public UTimer {
public:
    Probe(IIoMux* iomux, std::vector<int>& fired, int id) : timer(iomux, this), fired(fired), id(id) {}
    void TimerOnTimeout(ITimer* t) override
    {
        EXPECT_EQ(t, &timer);
        EXPECT_FALSE(timer.Running());
        firedAt = MonotonicMs();
        fired.push_back(id);
        if (onTimeout) onTimeout();
    }
    ITimer timer;
    std::vector<int>& fired;
    int id;
    long long firedAt = -1;
    std::function<void()> onTimeout;
};

// Counts loop iterations: a deferred call that queues itself again runs once
// in each of them.
class IterationCounter : public UIoExec {
public:
    explicit IterationCounter(IIoMux* iomux) : iomux(iomux) { iomux->SetExec(this, nullptr); }
    void IoExec(void*) override
    {
        count++;
        iomux->SetExec(this, nullptr);
    }
    IIoMux* iomux;
    int count = 0;
};

// Ends the loop when it fires.
class Ender : public UTimer {
public:
    explicit Ender(IIoMux* iomux) : timer(iomux, this), iomux(iomux) {}
    void TimerOnTimeout(ITimer*) override { iomux->Shutdown(); }
    ITimer timer;
    IIoMux* iomux;
};

}  // namespace

TEST(Timers, EqualExpiriesFireInStartOrderAlsoAfterCancellingTheGroupHead)
{
    Loop loop;
    std::vector<int> fired;
    Probe a(loop.iomux, fired, 1), b(loop.iomux, fired, 2), c(loop.iomux, fired, 3), d(loop.iomux, fired, 4);
    Ender end(loop.iomux);
    a.timer.Start(20);
    b.timer.Start(20);
    c.timer.Start(20);
    d.timer.Start(10);
    a.timer.Cancel();  // the head of the 20 ms group, the one the tree indexes
    end.timer.Start(40);
    loop.iomux->Run();
    EXPECT_EQ(fired, (std::vector<int>{4, 2, 3}));
}

TEST(Timers, RestartMovesTheTimerAndFiresOnce)
{
    Loop loop;
    std::vector<int> fired;
    Probe a(loop.iomux, fired, 1), b(loop.iomux, fired, 2);
    Ender end(loop.iomux);
    a.timer.Start(5);
    b.timer.Start(15);
    a.timer.Start(30);  // now after b
    end.timer.Start(50);
    loop.iomux->Run();
    EXPECT_EQ(fired, (std::vector<int>{2, 1}));
}

// A timer restarted with 0 from its own callback is due at once, yet fires in
// the next iteration: firing it again within the same run would hold the loop.
TEST(Timers, RestartFromOwnCallbackFiresOncePerIteration)
{
    Loop loop;
    IterationCounter iterations(loop.iomux);
    std::vector<int> fired;
    std::vector<int> firedInIteration;
    Probe a(loop.iomux, fired, 1);
    a.onTimeout = [&] {
        firedInIteration.push_back(iterations.count);
        if (fired.size() < 50) a.timer.Start(0);
        else loop.iomux->Shutdown();
    };
    a.timer.Start(0);
    Ender deadline(loop.iomux);
    deadline.timer.Start(10000);
    loop.iomux->Run();
    ASSERT_EQ(fired.size(), 50u);
    for (size_t i = 1; i < firedInIteration.size(); i++)
        EXPECT_LT(firedInIteration[i - 1], firedInIteration[i]) << "restart " << i << " fired in the same iteration";
}

TEST(Timers, NextTimeoutIsInfiniteWithoutTimers)
{
    Loop loop;
    std::vector<int> fired;
    EXPECT_EQ(loop.iomux->TimerNextMs(), -1);
    Probe a(loop.iomux, fired, 1);
    a.timer.Start(1000);
    int next = loop.iomux->TimerNextMs();
    EXPECT_GT(next, 900);
    EXPECT_LE(next, 1000);
    a.timer.Cancel();
    EXPECT_EQ(loop.iomux->TimerNextMs(), -1);
}

// Many timers with colliding expiries, restarts and cancels fire exactly once
// each, ordered by expiry and then by start order.
TEST(Timers, RandomScheduleFiresInExpiryThenStartOrder)
{
    Loop loop;
    std::mt19937 random(7);
    std::vector<int> fired;
    int const n = 300;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < n; i++) probes.push_back(std::make_unique<Probe>(loop.iomux, fired, i));
    struct Expected {
        unsigned timeout;
        int order, id;
    };
    std::vector<Expected> expected;
    std::vector<bool> cancelled(n, false);
    int order = 0;
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < n; i++) {
            unsigned timeout = random() % 25;
            probes[i]->timer.Start(timeout);  // the second round restarts
            expected.push_back({timeout, order++, i});
        }
    }
    for (int i = 0; i < n; i += 7) {
        probes[i]->timer.Cancel();
        cancelled[i] = true;
    }
    // Only the last start of each timer counts.
    std::vector<Expected> last;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        if (cancelled[it->id]) continue;
        if (std::none_of(last.begin(), last.end(), [&](Expected const& e) { return e.id == it->id; }))
            last.push_back(*it);
    }
    std::sort(last.begin(), last.end(), [](Expected const& a, Expected const& b) {
        return a.timeout != b.timeout ? a.timeout < b.timeout : a.order < b.order;
    });
    Ender end(loop.iomux);
    end.timer.Start(80);
    loop.iomux->Run();
    std::vector<int> ids;
    for (auto const& e : last) ids.push_back(e.id);
    EXPECT_EQ(fired, ids);
}

// The same from inside callbacks, on a clock that has moved on: a trigger that
// fires after 20 ms restarts every waiting probe with colliding timeouts; then
// some probes cancel a later one from their callback, others move a later one
// behind all the rest. Every probe fires once at most, never before its time,
// ordered by expiry and then by start order.
TEST(Timers, RestartsAndCancelsFromCallbacksAfterTimeHasPassed)
{
    long long const loopStart = MonotonicMs();  // not after the loop's own time base
    Loop loop;
    std::mt19937 random(11);
    std::vector<int> fired;
    int const n = 300;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < n; i++) {
        probes.push_back(std::make_unique<Probe>(loop.iomux, fired, i));
        probes[i]->timer.Start(1000 + random() % 25);
    }
    struct Restart {
        unsigned timeout;
        int id;
    };
    std::vector<Restart> sequence;  // in expected firing order
    std::vector<bool> cancelled(n, false);
    std::vector<long long> due(n, 0);  // a lower bound of the allowed firing time
    std::vector<int> moved;
    size_t expectedFires = 0;
    unsigned const moveBy = 30;  // behind every restarted probe
    Ender deadline(loop.iomux);
    std::vector<int> trigger;
    Probe start(loop.iomux, trigger, -1);
    unsigned const triggerAfter = 20;
    start.onTimeout = [&] {
        for (int i = 0; i < n; i++) {
            unsigned timeout = random() % 25;
            probes[i]->timer.Start(timeout);
            sequence.push_back({timeout, i});
            due[i] = loopStart + triggerAfter + timeout;
        }
        std::stable_sort(sequence.begin(), sequence.end(),
                         [](Restart const& a, Restart const& b) { return a.timeout < b.timeout; });
        // Actors sit at multiples of 10 and act on targets 3 or 5 places later,
        // so no actor is itself a target and every target is still waiting.
        for (size_t p = 0; p + 5 < sequence.size(); p += 10) {
            int const actor = sequence[p].id;
            Probe* target = probes[sequence[p + (p % 20 ? 5 : 3)].id].get();
            if (p % 20 == 0) {
                cancelled[target->id] = true;
                probes[actor]->onTimeout = [target] { target->timer.Cancel(); };
            }
            else {
                moved.push_back(target->id);
                due[target->id] = due[actor] + moveBy;
                probes[actor]->onTimeout = [target, moveBy] { target->timer.Start(moveBy); };
            }
        }
        expectedFires = n - std::count(cancelled.begin(), cancelled.end(), true);
        for (auto& probe : probes) {
            auto action = probe->onTimeout;
            probe->onTimeout = [&, action] {
                if (action) action();
                if (fired.size() == expectedFires) loop.iomux->Shutdown();
            };
        }
    };
    start.timer.Start(triggerAfter);
    deadline.timer.Start(10000);
    loop.iomux->Run();

    std::vector<int> inPlace, atTheEnd;
    for (Restart const& r : sequence)
        if (!cancelled[r.id] && std::count(moved.begin(), moved.end(), r.id) == 0) inPlace.push_back(r.id);
    ASSERT_EQ(fired.size(), inPlace.size() + moved.size());
    EXPECT_EQ(std::vector<int>(fired.begin(), fired.begin() + inPlace.size()), inPlace);
    atTheEnd.assign(fired.begin() + inPlace.size(), fired.end());
    std::sort(atTheEnd.begin(), atTheEnd.end());
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(atTheEnd, moved);
    // A timer keyed on a stale base fires up to 20 ms early.
    for (auto const& probe : probes) {
        if (probe->firedAt < 0) continue;
        EXPECT_GE(probe->firedAt, due[probe->id]) << "probe " << probe->id;
    }
}

TEST(Timers, DestroyingARunningTimerCancelsIt)
{
    Loop loop;
    std::vector<int> fired;
    auto a = std::make_unique<Probe>(loop.iomux, fired, 1);
    Probe b(loop.iomux, fired, 2);
    a->timer.Start(5);
    b.timer.Start(5);
    a.reset();
    Ender end(loop.iomux);
    end.timer.Start(20);
    loop.iomux->Run();
    EXPECT_EQ(fired, (std::vector<int>{2}));
}

namespace {

class AbsoluteProbe : public UTimerAbsolute {
public:
    explicit AbsoluteProbe(IIoMux* iomux) : timer(iomux, this) {}
    void TimerOnTimeout(ITimerAbsolute*) override { fired++; }
    ITimerAbsolute timer;
    int fired = 0;
};

long long NowMs()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return now.tv_sec * 1000LL + now.tv_usec / 1000;
}

}  // namespace

// Both are due before the loop runs, so they come in one epoll batch; the first
// to fire deletes the other, which must not be called any more.
TEST(AbsoluteTimer, OneDeletingAnotherDueInTheSameSecond)
{
    Loop loop;
    struct Deleting : UTimerAbsolute {
        explicit Deleting(IIoMux* iomux) : timer(iomux, this), iomux(iomux) {}
        void TimerOnTimeout(ITimerAbsolute*) override
        {
            fired++;
            if (other) other->reset();
            iomux->Shutdown();
        }
        ITimerAbsolute timer;
        IIoMux* iomux;
        std::unique_ptr<Deleting>* other = nullptr;
        int fired = 0;
    };
    auto a = std::make_unique<Deleting>(loop.iomux);
    auto b = std::make_unique<Deleting>(loop.iomux);
    a->other = &b;
    b->other = &a;
    long long now = NowMs();
    a->timer.Start(now);
    b->timer.Start(now);
    Ender deadline(loop.iomux);
    deadline.timer.Start(5000);
    loop.iomux->Run();
    ASSERT_TRUE(!a != !b) << "exactly one of them is left";
    EXPECT_EQ((a ? a : b)->fired, 1);
}

TEST(AbsoluteTimer, FiresAtTheWallClockTimeAndNotWhenCancelled)
{
    Loop loop;
    AbsoluteProbe due(loop.iomux), cancelled(loop.iomux);
    due.timer.Start(NowMs());  // whole seconds: already due
    cancelled.timer.Start(NowMs() + 1500);
    EXPECT_TRUE(cancelled.timer.Running());
    cancelled.timer.Cancel();
    EXPECT_FALSE(cancelled.timer.Running());
    Ender end(loop.iomux);
    end.timer.Start(2600);
    loop.iomux->Run();
    EXPECT_EQ(due.fired, 1);
    EXPECT_FALSE(due.timer.Running());
    EXPECT_EQ(cancelled.fired, 0);
}

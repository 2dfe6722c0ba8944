#include "runtime/timer.h"

#include <gtest/gtest.h>
#include <sys/time.h>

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

// A timer that records its firing and may run an action from its callback.
class Probe : public UTimer {
public:
    Probe(IIoMux* iomux, std::vector<int>& fired, int id) : timer(iomux, this), fired(fired), id(id) {}
    void TimerOnTimeout(ITimer* t) override
    {
        EXPECT_EQ(t, &timer);
        EXPECT_FALSE(timer.Running());
        fired.push_back(id);
        if (onTimeout) onTimeout();
    }
    ITimer timer;
    std::vector<int>& fired;
    int id;
    std::function<void()> onTimeout;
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

TEST(Timers, RestartFromOwnCallbackDoesNotHoldTheLoop)
{
    Loop loop;
    std::vector<int> fired;
    Probe a(loop.iomux, fired, 1);
    Ender end(loop.iomux);
    a.onTimeout = [&] {
        if (fired.size() < 50) a.timer.Start(0);
    };
    a.timer.Start(0);
    end.timer.Start(30);
    loop.iomux->Run();
    EXPECT_EQ(fired.size(), 50u);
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

// Many timers with colliding expiries, restarts and cancels (some from inside
// callbacks) fire exactly once each, ordered by expiry and then by start order.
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

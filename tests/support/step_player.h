#pragma once
// Scripts for tests that run the event loop: each step's action runs once,
// then the loop runs until the step's condition holds (polled every
// millisecond). The loop stops after the last step or at the deadline, or
// when the code under test ends it (a program that stops): the conditions of
// steps whose actions have run, and of steps without one, are then checked once more.

#include <time.h>

#include <functional>
#include <utility>
#include <vector>

#include "runtime/iomux.h"
#include "runtime/timer.h"

// One step of a script: its action, then the loop runs until `until` holds.
struct Step {
    std::function<void()> action;
    std::function<bool()> until;
};

class StepPlayer : public UTimer {
public:
    explicit StepPlayer(IIoMux* iomux) : iomux(iomux), tick(iomux, this) {}

    // Runs on every poll, before the steps are looked at (a fixture playing a peer's part).
    std::function<void()> everyTick;

    // Runs the loop (once per test) through `script`; the index of the first
    // step that did not complete, script.size() when all did.
    size_t Play(std::vector<Step> script, unsigned deadlineMs)
    {
        steps = std::move(script);
        index = 0;
        started = false;
        deadline = NowMs() + deadlineMs;
        tick.Start(0);
        iomux->Run();
        tick.Cancel();
        while (index < steps.size() && (started || !steps[index].action) &&
               (!steps[index].until || steps[index].until())) {
            index++;
            started = false;
        }
        return index;
    }

private:
    static unsigned long long NowMs()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (unsigned long long)now.tv_sec * 1000 + (unsigned long long)now.tv_nsec / 1000000;
    }

    void TimerOnTimeout(ITimer*) override
    {
        if (everyTick) everyTick();
        while (index < steps.size()) {
            Step& step = steps[index];
            if (!started) {
                started = true;
                if (step.action) step.action();
            }
            if (step.until && !step.until()) break;
            index++;
            started = false;
        }
        if (index == steps.size() || NowMs() > deadline)
            iomux->Shutdown();
        else
            tick.Start(1);
    }

    IIoMux* const iomux;
    ITimer tick;
    std::vector<Step> steps;
    size_t index = 0;
    bool started = false;
    unsigned long long deadline = 0;
};

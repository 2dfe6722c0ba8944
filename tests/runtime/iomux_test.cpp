/*
 * Exercises the epoll multiplexer through its public calls: deferred execs queued with SetExec and
 * run by Run, descriptor callbacks registered with FDAdd, the shutdown handshake with registered
 * handlers, signal and child-exit delivery, and the descriptor limit. Each test builds a fresh mux
 * with Loop and queues work. It then lets Run end through a Stopper, a handler or a deadline timer
 * that calls Shutdown. Helpers push into one shared Trace, so the order of callbacks across execs
 * and descriptors is checked in a single comparison; other tests check the captured debug log
 * instead.
 */
#include "runtime/iomux_epoll.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "runtime/timer.h"
#include "support/capture_debug.h"
#include "support/stderr_debug.h"

namespace {

using Trace = std::vector<std::string>;

// Records each call with its context text.
class RecordingExec : public UIoExec {
public:
    RecordingExec(Trace& trace, std::string name) : trace(trace), name(std::move(name)) {}
    // Records the name alone for a null context, or name:context otherwise, so exec "a" with
    // context "1" adds "a:1". It then runs onExec, which lets a test queue or cancel work from
    // inside the callback.
    void IoExec(void* context) override
    {
        trace.push_back(name + (context ? ":" + std::string(static_cast<char const*>(context)) : ""));
        // onExec is empty unless a test sets it; calling an empty std::function would throw
        // bad_function_call.
        if (onExec) onExec();
    }
    Trace& trace;
    std::string name;
    std::function<void()> onExec;
};

// A descriptor that becomes readable when Signal() is called.
class EventContext : public UIoContext {
public:
    EventContext(IIoMux* iomux, Trace& trace) : iomux(iomux), trace(trace)
    {
        // The constructor registers the eventfd and the destructor closes it, so the context's
        // lifetime bounds its registration.
        iomux->FDAdd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), this, false);
    }
    ~EventContext() override { iomux->FDClose(this); }
    // Writing 1 raises the eventfd counter, which keeps the descriptor readable until it is read.
    void Signal() { eventfd_write(GetFd(), 1); }
    void IoContextNotify(bool readable, bool) override
    {
        eventfd_t value;
        // A read resets the non-semaphore counter, so one batch of Signal calls gives one "fd"
        // entry. A read that fails because nothing is pending records nothing.
        if (readable && eventfd_read(GetFd(), &value) == 0) trace.push_back("fd");
    }
    IIoMux* iomux;
    Trace& trace;
};

// Stops the loop from a deferred call, after everything queued before it.
class Stopper : public UIoExec {
public:
    explicit Stopper(IIoMux* iomux) : iomux(iomux) {}
    void IoExec(void*) override { iomux->Shutdown(); }
    IIoMux* iomux;
};

struct Loop {
    // Declared first in each test, the Loop is destroyed last, so contexts declared after it can
    // still call FDClose on a live mux.
    Loop() : iomux(static_cast<IoMux*>(IIoMux::Create(true, 0))) {}
    ~Loop() { delete iomux; }
    IoMux* iomux;
};

}  // namespace

// The three requests for one exec stay separate entries, each with its own context. The stopper
// queued fourth runs after them.
TEST(ExecQueue, SameExecQueuedThriceDeliversEachContextInOrder)
{
    Loop loop;
    Trace trace;
    RecordingExec exec(trace, "a");
    Stopper stopper(loop.iomux);
    char one[] = "1", two[] = "2", three[] = "3";
    loop.iomux->SetExec(&exec, one);
    loop.iomux->SetExec(&exec, two);
    loop.iomux->SetExec(&exec, three);
    loop.iomux->SetExec(&stopper, nullptr);
    loop.iomux->Run();
    EXPECT_EQ(trace, (Trace{"a:1", "a:2", "a:3"}));
}

TEST(ExecQueue, CancelAndDestroyDropEveryPendingRequest)
{
    Loop loop;
    Trace trace;
    RecordingExec kept(trace, "kept");
    RecordingExec cancelled(trace, "cancelled");
    auto destroyed = std::make_unique<RecordingExec>(trace, "destroyed");
    Stopper stopper(loop.iomux);
    char one[] = "1", two[] = "2";
    loop.iomux->SetExec(&cancelled, one);
    loop.iomux->SetExec(&kept, one);
    loop.iomux->SetExec(destroyed.get(), one);
    loop.iomux->SetExec(&cancelled, two);
    loop.iomux->SetExec(destroyed.get(), two);
    loop.iomux->SetExec(&kept, two);
    // Removes both of cancelled's entries, not only the first.
    loop.iomux->CancelSetExec(&cancelled);
    // Two requests for this exec are still queued. The expected trace requires destruction to drop
    // them before Run could call into freed memory.
    destroyed.reset();
    loop.iomux->SetExec(&stopper, nullptr);
    loop.iomux->Run();
    EXPECT_EQ(trace, (Trace{"kept:1", "kept:2"}));
}

// What a callback queues runs in the next iteration, after that iteration's
// descriptor callbacks; a callback may cancel an exec still waiting in the run.
TEST(ExecQueue, QueuedFromCallbackRunsNextIteration)
{
    Loop loop;
    Trace trace;
    EventContext event(loop.iomux, trace);
    RecordingExec first(trace, "first"), later(trace, "later"), victim(trace, "victim");
    Stopper stopper(loop.iomux);
    // In the first iteration: first signals the eventfd, queues later and cancels victim, which
    // sits behind it in the same batch. The fd callback follows, and later runs in the next
    // iteration, giving first, fd, later.
    first.onExec = [&] {
        event.Signal();
        loop.iomux->SetExec(&later, nullptr);
        loop.iomux->CancelSetExec(&victim);
    };
    // Queuing the stopper instead of calling Shutdown directly costs one more iteration, which is
    // harmless here.
    later.onExec = [&] { loop.iomux->SetExec(&stopper, nullptr); };
    loop.iomux->SetExec(&first, nullptr);
    loop.iomux->SetExec(&victim, nullptr);
    loop.iomux->Run();
    EXPECT_EQ(trace, (Trace{"first", "fd", "later"}));
}

// The loop holds its lock except while it waits, so the other thread's call
// always meets a waiting loop; only the wake-up can end that wait before the
// deadline timer does.
TEST(ExecQueue, SetExecLockedFromAnotherThreadWakesTheLoop)
{
    Loop loop;
    struct Woken : UIoExec {
        IIoMux* iomux;
        bool ran = false;
        void IoExec(void*) override
        {
            ran = true;
            iomux->Shutdown();
        }
    } woken;
    woken.iomux = loop.iomux;
    struct Deadline : UTimer {
        IIoMux* iomux;
        bool expired = false;
        void TimerOnTimeout(ITimer*) override
        {
            expired = true;
            iomux->Shutdown();
        }
    } deadline;
    deadline.iomux = loop.iomux;
    ITimer timer(loop.iomux, &deadline);
    // The deadline only ends the loop if the wake-up was missed; expired then records that failure
    // instead of the test hanging.
    timer.Start(5000);
    std::thread other([&] { loop.iomux->SetExecLocked(&woken, nullptr); });
    loop.iomux->Run();
    // Joined after Run returns; either woken or the deadline has called Shutdown by then.
    other.join();
    EXPECT_TRUE(woken.ran);
    EXPECT_FALSE(deadline.expired) << "the loop slept until the deadline";
}

namespace {

// Shutdown defers completion by queuing itself, so ShutdownComplete comes from a later iteration.
// ShutdownTimeout only records.
class Handler : public IShutdownHandler, public UIoExec {
public:
    Handler(IIoMux* iomux, Trace& trace, std::string name) : iomux(iomux), trace(trace), name(std::move(name)) {}
    void Shutdown() override
    {
        trace.push_back(name + " shutdown");
        iomux->SetExec(this, nullptr);  // completes a little later
    }
    void ShutdownTimeout() override { trace.push_back(name + " timeout"); }
    void IoExec(void*) override
    {
        trace.push_back(name + " complete");
        // The loop keeps running until every registered handler has reported completion this way.
        iomux->ShutdownComplete(this);
    }
    IIoMux* iomux;
    Trace& trace;
    std::string name;
};

}  // namespace

TEST(Shutdown, WithoutHandlersStopsAtOnce)
{
    CaptureDebug log;
    Loop loop;
    loop.iomux->Shutdown();
    loop.iomux->Run();
    // The e=1 here and e=0 in the next test tell apart a shutdown without handlers from one
    // completed by handlers.
    EXPECT_TRUE(log.Contains("IoMux::OnShutdown e=1"));
}

TEST(Shutdown, LoopRunsUntilTheLastHandlerCompletes)
{
    CaptureDebug log;
    Loop loop;
    Trace trace;
    Handler a(loop.iomux, trace, "a"), b(loop.iomux, trace, "b");
    loop.iomux->RegisterShutdownHandler(&a);
    loop.iomux->RegisterShutdownHandler(&b);
    loop.iomux->Shutdown();
    // Both calls come before Run, and the trace shows handlers are called in registration order at
    // once. Each timeout therefore precedes each completion, and the completions run in queue
    // order once Run starts.
    loop.iomux->ShutdownTimeout();
    loop.iomux->Run();
    EXPECT_EQ(trace, (Trace{"a shutdown", "b shutdown", "a timeout", "b timeout", "a complete", "b complete"}));
    EXPECT_TRUE(log.Contains("IoMux::OnShutdown e=0"));
}

namespace {

class SignalRecorder : public ISignalConsumer, public IChildExitedHandler {
public:
    void OnSignal(int signal) override { signals.push_back(signal); }
    void OnChildExit(int pid, int signal, int exitCode, bool crashed) override
    {
        children.push_back({pid, signal, exitCode, crashed});
    }
    struct Child {
        int pid, signal, exitCode;
        bool crashed;
    };
    std::vector<int> signals;
    std::vector<Child> children;
};

class Raiser : public UIoExec {
public:
    explicit Raiser(std::vector<int> signals) : signals(std::move(signals)) {}
    void IoExec(void*) override
    {
        // Raised in list order from inside an exec, so the signals arrive while the loop runs.
        for (int s : signals) raise(s);
    }
    std::vector<int> signals;
};

}  // namespace

// Signals arrive through the pipe and are handled in a fixed order: hang-up,
// user-1, shutdown (with no handler: the loop stops).
TEST(Signals, ArriveThroughThePipeInOrder)
{
    CaptureDebug log;
    Loop loop;
    SignalRecorder recorder;
    loop.iomux->RegisterSignalConsumer(&recorder);
    // SIGTERM is raised first but handled last. The consumer sees only SIGHUP and SIGUSR1 (1 and
    // 10 on Linux), and the termination starts the shutdown, which stops the loop because there is
    // no handler.
    Raiser raiser({SIGTERM, SIGUSR1, SIGHUP});
    loop.iomux->SetExec(&raiser, nullptr);
    loop.iomux->Run();
    EXPECT_EQ(recorder.signals, (std::vector<int>{1, 10}));
    EXPECT_TRUE(log.Contains("IoMux::CheckSignals SIGHUP"));
    EXPECT_TRUE(log.Contains("IoMux::CheckSignals SIGUSR1"));
    EXPECT_TRUE(log.Contains("IoMux::CheckSignals shutdown"));
}

// A program announces its start before it runs the loop; a SIGTERM in between
// must start the orderly shutdown once the loop runs, not end the process.
TEST(Signals, ATerminationBeforeRunStopsTheLoopInOrder)
{
    CaptureDebug log;
    Loop loop;
    // Raised after the mux exists but before Run. The expectations need it held and turned into a
    // shutdown once Run starts.
    raise(SIGTERM);
    loop.iomux->Run();
    EXPECT_TRUE(log.Contains("IoMux::CheckSignals shutdown"));
    EXPECT_TRUE(log.Contains("IoMux::OnShutdown e=1"));
}

TEST(Signals, HangUpWithoutConsumersOnlyLogs)
{
    CaptureDebug log;
    Loop loop;
    // Nothing else here calls Shutdown, so Run returning depends on the SIGINT raised after the
    // hang-up.
    Raiser raiser({SIGHUP, SIGINT});
    loop.iomux->SetExec(&raiser, nullptr);
    loop.iomux->Run();
    EXPECT_TRUE(log.Contains("IoMux::CheckSignals SIGHUP"));
}

TEST(Signals, ChildrenAreReapedWithTheirExitStatus)
{
    CaptureDebug log;
    Loop loop;
    SignalRecorder recorder;
    loop.iomux->RegisterChildExitedHandler(&recorder);
    struct Stop : IChildExitedHandler {
        IIoMux* iomux;
        int remaining = 2;
        void OnChildExit(int, int, int, bool) override
        {
            // Shuts down after the second report, so both children reach the recorder before Run
            // returns.
            if (--remaining == 0) iomux->Shutdown();
        }
    } stop;
    stop.iomux = loop.iomux;
    loop.iomux->RegisterChildExitedHandler(&stop);
    struct Spawner : UIoExec {
        int exited = 0, crashed = 0;
        void IoExec(void*) override
        {
            // The child ends at once with code 3; _exit skips the parent's atexit handlers and
            // test framework state.
            if ((exited = fork()) == 0) _exit(3);
            if ((crashed = fork()) == 0) {
                // Resets SIGABRT in the child so raise ends it by the signal rather than by any
                // inherited handler.
                signal(SIGABRT, SIG_DFL);
                raise(SIGABRT);
                _exit(0);
            }
        }
    } spawner;
    loop.iomux->SetExec(&spawner, nullptr);
    loop.iomux->Run();
    ASSERT_EQ(recorder.children.size(), 2u);
    // The two reports may come in either order, so each one is matched by pid.
    for (auto const& child : recorder.children) {
        if (child.pid == spawner.exited) {
            EXPECT_EQ(child.exitCode, 3);
            EXPECT_EQ(child.signal, 0);
            EXPECT_FALSE(child.crashed);
        }
        else {
            EXPECT_EQ(child.pid, spawner.crashed);
            EXPECT_EQ(child.signal, SIGABRT);
            EXPECT_TRUE(child.crashed);
        }
    }
    // The recorder is declared after the loop and destroyed before it.
    loop.iomux->UnRegisterChildExitedHandler(&recorder);
}

namespace {

// A readable descriptor whose callback closes its partner, and deletes it when
// the partner is owned here.
class ClosingContext : public EventContext {
public:
    using EventContext::EventContext;
    void IoContextNotify(bool readable, bool writable) override
    {
        notified++;
        EventContext::IoContextNotify(readable, writable);
        // Only the first context notified still has a partner. Both links are cleared below, so
        // the partner would not close this one in turn.
        if (!partner) return;
        iomux->FDClose(partner);
        partner->partner = nullptr;
        // owned points at the unique_ptr holding the partner; resetting it deletes the partner in
        // the middle of the batch.
        if (owned) owned->reset();
        partner = nullptr;
        iomux->Shutdown();
    }
    ClosingContext* partner = nullptr;
    std::unique_ptr<ClosingContext>* owned = nullptr;  // the partner, when deleting it
    int notified = 0;
};

}  // namespace

// Both descriptors are ready in one epoll batch; whichever comes first closes
// the other, which must hear nothing more from that batch (after a delete, a
// call would reach freed memory).
TEST(Descriptors, AContextClosedDuringTheBatchGetsNoMoreEvents)
{
    // Runs once with the partner only closed, once with it also deleted.
    for (bool deleting : {false, true}) {
        CaptureDebug log;
        Loop loop;
        Trace trace;
        auto a = std::make_unique<ClosingContext>(loop.iomux, trace);
        auto b = std::make_unique<ClosingContext>(loop.iomux, trace);
        a->partner = b.get();
        b->partner = a.get();
        if (deleting) {
            a->owned = &b;
            b->owned = &a;
        }
        // Both eventfds are signalled before Run, so the first epoll wait reports them together.
        a->Signal();
        b->Signal();
        loop.iomux->Run();
        EXPECT_EQ(trace, Trace{"fd"}) << (deleting ? "deleting" : "closing");
        // A deleted context's pointer is null, so only survivors are counted. A total of 1 means
        // the closed partner got no call.
        int calls = (a ? a->notified : 0) + (b ? b->notified : 0);
        EXPECT_EQ(calls, 1) << (deleting ? "deleting" : "closing");
        EXPECT_EQ(bool(a) && bool(b), !deleting);
    }
}

// A handler that leaves during its own call must not hide the child from the
// handlers registered after it.
TEST(Signals, AHandlerLeavingInItsCallbackDoesNotHideTheChildFromTheNext)
{
    CaptureDebug log;
    Loop loop;
    struct Leaving : IChildExitedHandler {
        IIoMux* iomux;
        int calls = 0;
        void OnChildExit(int, int, int, bool) override
        {
            calls++;
            // Unregisters while the mux is still walking its handlers for this child; last must
            // still be called.
            iomux->UnRegisterChildExitedHandler(this);
        }
    } leaving;
    leaving.iomux = loop.iomux;
    struct Last : IChildExitedHandler {
        IIoMux* iomux;
        int pid = 0;
        void OnChildExit(int child, int, int, bool) override
        {
            pid = child;
            iomux->Shutdown();
        }
    } last;
    last.iomux = loop.iomux;
    loop.iomux->RegisterChildExitedHandler(&leaving);
    loop.iomux->RegisterChildExitedHandler(&last);
    struct Spawner : UIoExec {
        int pid = 0;
        void IoExec(void*) override
        {
            if ((pid = fork()) == 0) _exit(0);
        }
    } spawner;
    loop.iomux->SetExec(&spawner, nullptr);
    struct Deadline : UTimer {
        IIoMux* iomux;
        void TimerOnTimeout(ITimer*) override { iomux->Shutdown(); }
    } deadline;
    deadline.iomux = loop.iomux;
    ITimer timer(loop.iomux, &deadline);
    // If last never runs, this deadline ends the loop, so the failure shows in the checks rather
    // than as a hang.
    timer.Start(10000);
    loop.iomux->Run();
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_NE(spawner.pid, 0);
    EXPECT_EQ(last.pid, spawner.pid);
}

// The first descriptor would stay in epoll, pointing at the context, and never be closed.
TEST(DescriptorsDeathTest, AddingARegisteredContextIsFatal)
{
    Loop loop;
    Trace trace;
    EventContext context(loop.iomux, trace);
    // LogToStderr runs inside the death statement, in the dying process, so the assertion text
    // reaches stderr, where EXPECT_DEATH matches it.
    EXPECT_DEATH((LogToStderr(), loop.iomux->FDAdd(eventfd(0, EFD_NONBLOCK), &context, false)),
                 "ASSERT: IoMux::FDAdd context already registered");
}

TEST(Descriptors, CanAcceptFDAtTheLimit)
{
    CaptureDebug log;
    Loop loop;
    Trace trace;
    std::vector<std::unique_ptr<EventContext>> contexts;
    while (loop.iomux->CanAcceptFD()) contexts.push_back(std::make_unique<EventContext>(loop.iomux, trace));
    // The pipe's read end and the count's start of 1 make up the rest of 500.
    EXPECT_EQ(contexts.size(), 498u);
    EXPECT_TRUE(log.Contains("IoMux::CanAcceptFD out of FDs cur:500!"));
    EXPECT_FALSE(loop.iomux->CanAcceptFD());
    // The destructor's FDClose frees one slot, so the next descriptor fits again.
    contexts.pop_back();
    EXPECT_TRUE(loop.iomux->CanAcceptFD());
}

#pragma once
// The epoll loop behind IIoMux, with its timer list (see timer.h) and its
// exec queue. Signals only set flags and write to a self-pipe; the loop then
// handles them in order on its own thread.

#include <pthread.h>
#include <csignal>
#include <sys/epoll.h>

#include <vector>

#include "runtime/iomux.h"

class ITimer;

class IoMux : public IIoMux {
public:
    static constexpr unsigned defaultFdLimit = 500;
    static constexpr int maxEvents = 2000;

    IoMux(bool flag, unsigned int maxFds);
    ~IoMux() override;

    void Run() override;
    void FDAdd(int fd, UIoContext* context, bool write) override;
    void FDClose(UIoContext* context) override;
    void FDUnblock(int fd) override;
    bool CanAcceptFD() override;
    void RegisterSignalConsumer(ISignalConsumer* consumer) override;
    void RegisterShutdownHandler(IShutdownHandler* handler) override;
    void RegisterChildExitedHandler(IChildExitedHandler* handler) override;
    void UnRegisterChildExitedHandler(IChildExitedHandler* handler) override;
    void Lock() override;
    void UnLock() override;
    void SetExec(UIoExec* exec, void* execContext) override;
    void SetExecLocked(UIoExec* exec, void* execContext) override;
    void CancelSetExec(UIoExec* exec) override;
    void Shutdown() override;
    void ShutdownTimeout() override;
    void ShutdownComplete(IShutdownHandler* handler) override;

    // The signal handler's reaction, from program code.
    void Signal(int signal);
    // Ends the loop after the current iteration, without the shutdown protocol.
    void Terminate();

    void TimerStart(ITimer* timer, unsigned int ms);
    void TimerStartLocked(ITimer* timer, unsigned int ms);
    void TimerCancel(ITimer* timer);
    void TimerCancelLocked(ITimer* timer);
    void TimerListRun();
    int TimerNextMs() const;

private:
    // The self-pipe: a byte 1 tells of a signal, a byte 0 only wakes the loop.
    class IoCancelEpollWaitHelper : public UIoContext {
    public:
        explicit IoCancelEpollWaitHelper(IoMux* iomux) : iomux(iomux) {}
        void Init();
        void Close();
        void WriteByte(unsigned char byte, bool fromSignalHandler);
        void IoContextNotify(bool readable, bool writable) override;

    private:
        IoMux* const iomux;
        int writeFd = -1;
    };

    // A registration list: the users keep ownership of the entries.
    template <class T> class Registry {
    public:
        ~Registry() { delete[] items; }
        void Add(T* item);
        void RemoveAll(T* item);
        bool Contains(T* item) const;
        // Handlers may leave (or others) while the list is being walked.
        std::vector<T*> Snapshot() const;
        int Count() const { return count; }
        T* operator[](int i) const { return items[i]; }

    private:
        T** items = nullptr;
        int count = 0;
        int capacity = 0;
    };

    static void SignalHandler(int signal);
    static void RestoreSignals();
    void Wake();
    void CheckSignals();
    void ReapChildren();
    void StartShutdown();
    void Stop();
    void DispatchBatch(int n);
    void Dispatch(struct epoll_event const& event);
    void ForgetPendingEvents(UIoContext* context);
    void RunExecs();
    void AdvanceClock();
    void TimerUnlinkFirst();
    ITimer* FirstGroupAfter(unsigned int key) const;

    int epfd;
    struct epoll_event events[maxEvents];
    int batchNext = 0;  // the events of the batch not yet dispatched: [batchNext, batchEnd)
    int batchEnd = 0;
    int fdCount = 1;
    int fdLimit = defaultFdLimit;
    unsigned int configuredMaxFds;
    Registry<ISignalConsumer> signalConsumers;
    Registry<IShutdownHandler> shutdownHandlers;
    Registry<IChildExitedHandler> childExitedHandlers;
    IoCancelEpollWaitHelper cancel;
    volatile sig_atomic_t pendingHangUp = 0;
    volatile sig_atomic_t pendingShutdown = 0;
    volatile sig_atomic_t pendingUser1 = 0;
    volatile sig_atomic_t pendingChild = 0;
    pthread_mutex_t lock;
    bool running = true;
    volatile bool waiting = false;
    bool loopHoldsLock = false;

    // Loop clock in milliseconds, modulo 2^32. The first timer's delta counts
    // from timeBase; `elapsed` is the time since the timers were last run.
    unsigned int lastMonotonic;
    unsigned int timeBase = 0;
    unsigned int elapsed = 0;
    ITimer* firstTimer = nullptr;
    ITimer* lastTimer = nullptr;
    class btree* timerTree = nullptr;  // one timer per distinct expiry, the first of its group
    unsigned int timerRun = 0;         // counts timer runs; a timer started in a run fires in a later one

    UIoExecAnchor execQueue;
};

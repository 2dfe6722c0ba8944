#pragma once
// One-shot timers. ITimer is relative, with millisecond resolution on the loop's
// monotonic clock; timers with the same expiry fire in the order they were
// started. ITimerAbsolute fires at a wall-clock time through a timerfd.

#include "runtime/iomux.h"
#include "util/btree.h"

class ITimer;
class ITimerAbsolute;

class UTimer {
public:
    virtual ~UTimer() {}
    // The timer is no longer running here and may be started again.
    virtual void TimerOnTimeout(ITimer* timer) = 0;
};

class ITimer : public btree {
public:
    ITimer(IIoMux* iomux, UTimer* user);
    ITimer(ITimer const&) = delete;
    ITimer& operator=(ITimer const&) = delete;
    ~ITimer() override;  // cancels

    // Loop thread. A running timer is moved, never fired twice.
    void Start(unsigned int ms);
    void Cancel();
    // The same from another thread: take the loop lock, and wake the loop.
    void StartLocked(unsigned int ms);
    void CancelLocked();
    bool Running() const { return running; }

    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

private:
    friend class IoMux;
    IIoMux* const iomux;
    UTimer* const user;
    bool running = false;
    unsigned int key = 0;    // expiry on the loop clock
    unsigned int delta = 0;  // after the previous timer (the first: after the time base)
    ITimer* next = nullptr;  // later
    ITimer* prev = nullptr;  // earlier
    unsigned int run = 0;    // the loop's timer run during which it was started
};

class UTimerAbsolute {
public:
    virtual ~UTimerAbsolute() {}
    virtual void TimerOnTimeout(ITimerAbsolute* timer) = 0;
};

class ITimerAbsolute : public UIoContext {
public:
    ITimerAbsolute(IIoMux* iomux, UTimerAbsolute* user);
    ~ITimerAbsolute() override;
    // Fires at msSinceEpoch, truncated to whole seconds.
    void Start(long long msSinceEpoch);
    void Cancel();
    bool Running() const { return running; }

    void IoContextNotify(bool readable, bool writable) override;

private:
    IIoMux* const iomux;
    UTimerAbsolute* const user;
    bool running = false;
};

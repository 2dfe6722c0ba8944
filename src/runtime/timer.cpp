/*
 * Keeps relative timers in one doubly linked list sorted by expiry, where each timer stores only
 * its distance (delta) from the timer before it. A tree indexes just the first timer of each group
 * that shares an expiry, so an insert finds its place without walking the list. Start and Cancel
 * relink a timer and correct the next timer's delta. TimerListRun spends the time elapsed on the
 * loop clock against the front of the list and fires due timers, and TimerNextMs tells the loop
 * how long it may wait. Absolute timers instead arm a realtime timerfd registered with the loop
 * and fire when it turns readable.
 */
#include "runtime/timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/debug.h"
#include "runtime/iomux_epoll.h"

ITimer::ITimer(IIoMux* iomux, UTimer* user) : iomux(iomux), user(user) {}

ITimer::~ITimer()
{
    // A running timer is unlinked here so that neither the list nor the tree keeps a pointer to
    // the destroyed object.
    Cancel();
}

void ITimer::Start(unsigned int ms)
{
    static_cast<IoMux*>(iomux)->TimerStart(this, ms);
}

void ITimer::Cancel()
{
    if (running) static_cast<IoMux*>(iomux)->TimerCancel(this);
}

void ITimer::StartLocked(unsigned int ms)
{
    static_cast<IoMux*>(iomux)->TimerStartLocked(this, ms);
}

void ITimer::CancelLocked()
{
    static_cast<IoMux*>(iomux)->TimerCancelLocked(this);
}

// Expiries are compared by their signed difference so that the clock may wrap.
int ITimer::btree_compare(void* key)
{
    // Casting the unsigned difference to int orders keys by their signed distance, so the order
    // survives a wrap: with key 5 and this->key 4294967290, 5 - 4294967290 is 11 modulo 2^32, so
    // key 5 counts as later.
    return int(*static_cast<unsigned int*>(key) - this->key);
}

int ITimer::btree_compare(btree* other)
{
    return int(static_cast<ITimer*>(other)->key - key);
}

// The head of the first group that expires after `key`: the tree's
// find_next_left, with the compare inlined since starting a timer is the hot path.
ITimer* IoMux::FirstGroupAfter(unsigned int key) const
{
    // Only group heads are in the tree, so the walk keeps the smallest head whose key lies after
    // `key`, going left to look for a smaller one; it returns null when no head is later.
    ITimer* after = nullptr;
    for (btree* node = timerTree; node;) {
        ITimer* head = static_cast<ITimer*>(node);
        if (int(head->key - key) > 0) {
            after = head;
            node = node->left;
        }
        else {
            node = node->right;
        }
    }
    return after;
}

void IoMux::TimerStart(ITimer* timer, unsigned int ms)
{
    // Restarting relinks the timer: its old position is removed first so that it is in the list
    // only once.
    if (timer->running) TimerCancel(timer);
    if (!loopHoldsLock) AdvanceClock();
    // The expiry counts from the loop's current time, which is timeBase plus the elapsed time not
    // yet applied to the list.
    timer->key = timeBase + elapsed + ms;
    // Tagging the timer with the current run keeps TimerListRun from firing it during a run that
    // is already under way.
    timer->run = timerRun;
    ITimer* next = FirstGroupAfter(timer->key);
    // prev is the last timer expiring at or before the key: the one just before the next group, or
    // the last in the list when no group is later.
    ITimer* prev = next ? next->prev : lastTimer;
    // With an equal expiry the timer goes after the existing ones, so that group fires in start
    // order; it stays out of the tree, which indexes only the head.
    if (prev && prev->key == timer->key) {
        timer->delta = 0;  // joins the end of its group
    }
    else {
        timerTree = btree::btree_put(timerTree, timer);
        // A new group takes its distance from prev, or from timeBase when it becomes first.
        // Example: timeBase 1000, elapsed 30, ms 200 and a prev key of 1100 give key 1230 and
        // delta 130.
        timer->delta = prev ? timer->key - prev->key : elapsed + ms;
    }
    timer->prev = prev;
    timer->next = next;
    if (prev) prev->next = timer;
    else firstTimer = timer;
    if (next) {
        next->prev = timer;
        // next now counts from this timer, so the sum of deltas up to each timer still equals that
        // timer's key minus timeBase.
        next->delta -= timer->delta;
    }
    else {
        lastTimer = timer;
    }
    timer->running = true;
}

void IoMux::TimerCancel(ITimer* timer)
{
    if (!timer->running) return;
    ITimer* prev = timer->prev;
    ITimer* next = timer->next;
    // A group head leaves the tree, and its successor with the same key, if there is one, becomes
    // the head.
    if (!prev || prev->key != timer->key) {
        timerTree = btree::btree_get(timerTree, timer);
        if (next && next->key == timer->key) timerTree = btree::btree_put(timerTree, next);
    }
    if (prev) prev->next = next;
    else firstTimer = next;
    if (next) {
        next->prev = prev;
        // The removed distance is handed to next, so the expiries of later timers do not change.
        next->delta += timer->delta;
    }
    else {
        lastTimer = prev;
    }
    timer->prev = timer->next = nullptr;
    timer->running = false;
}

void IoMux::TimerStartLocked(ITimer* timer, unsigned int ms)
{
    Lock();
    TimerStart(timer, ms);
    // Waking after the start lets a loop that is waiting on a later expiry take the new one into
    // account.
    Wake();
    UnLock();
}

void IoMux::TimerCancelLocked(ITimer* timer)
{
    Lock();
    // Cancelling needs no wake: at worst the loop wakes at the old expiry and finds nothing due.
    TimerCancel(timer);
    UnLock();
}

void IoMux::TimerUnlinkFirst()
{
    // This is called only when the first timer's delta is 0, so next needs no adjustment; the
    // first timer is always a group head, so it leaves the tree and passes the head to an
    // equal-keyed successor.
    ITimer* timer = firstTimer;
    firstTimer = timer->next;
    if (firstTimer) firstTimer->prev = nullptr;
    else lastTimer = nullptr;
    timerTree = btree::btree_get(timerTree, timer);
    if (firstTimer && firstTimer->key == timer->key)
        timerTree = btree::btree_put(timerTree, firstTimer);
    timer->next = nullptr;
    timer->running = false;
}

// A timer started by a callback of this run waits for the next run, even when
// it is already due, so that a timer restarting itself cannot hold the loop.
void IoMux::TimerListRun()
{
    // Example: elapsed 50, with A at delta 20 followed by B at delta 10. The first pass spends 20
    // and fires A, the next pass spends 10 and fires B, and with the list empty the remaining 20
    // go to timeBase.
    unsigned int const thisRun = ++timerRun;
    for (;;) {
        if (!firstTimer) {
            timeBase += elapsed;
            elapsed = 0;
            return;
        }
        // At most the first timer's delta is spent per pass, so the timers behind it, whose deltas
        // count from it, are reached in order.
        if (elapsed > 0) {
            unsigned int consumed = firstTimer->delta < elapsed ? firstTimer->delta : elapsed;
            elapsed -= consumed;
            timeBase += consumed;
            firstTimer->delta -= consumed;
        }
        while (firstTimer && firstTimer->delta == 0 && firstTimer->run != thisRun) {
            ITimer* timer = firstTimer;
            TimerUnlinkFirst();
            // The timer is unlinked before its callback runs, so the callback may start it again
            // or cancel other timers.
            timer->user->TimerOnTimeout(timer);
        }
        // The run stops when the elapsed time is used up, or when the first timer was started
        // during this run and must wait for the next one.
        if (elapsed == 0 || !firstTimer || firstTimer->delta == 0) return;
    }
}

int IoMux::TimerNextMs() const
{
    if (!firstTimer) return -1;
    // The unsigned difference is read as int: when elapsed already exceeds the delta the result is
    // negative and is turned into a wait of 0.
    int remaining = int(firstTimer->delta - elapsed);
    return remaining < 0 ? 0 : remaining;
}

ITimerAbsolute::ITimerAbsolute(IIoMux* iomux, UTimerAbsolute* user) : iomux(iomux), user(user)
{
    // With CLOCK_REALTIME the expiry follows wall-clock changes; the nonblocking flag keeps the
    // read in IoContextNotify from blocking.
    int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd == -1) {
        int error = errno;
        debug->printf("ITimerAbsolute: timerfd_create failed (%u: %s)", error, strerror(error));
        // Without a timerfd the object keeps fd -1 and is not registered with the loop.
        SetFd(-1);
        return;
    }
    iomux->FDAdd(fd, this, true);
}

ITimerAbsolute::~ITimerAbsolute()
{
    iomux->FDClose(this);
}

void ITimerAbsolute::Start(long long msSinceEpoch)
{
    struct itimerspec when;
    memset(&when, 0, sizeof(when));
    // A zero interval makes the timer one-shot, and only whole seconds are set, so the
    // milliseconds are dropped; with TFD_TIMER_ABSTIME a time already past expires at once.
    when.it_value.tv_sec = time_t(msSinceEpoch / 1000);
    if (timerfd_settime(GetFd(), TFD_TIMER_ABSTIME, &when, nullptr) == -1) {
        int error = errno;
        debug->printf("ITimerAbsolute::Start error occurred: %u, %s", error, strerror(error));
        return;
    }
    running = true;
}

void ITimerAbsolute::Cancel()
{
    struct itimerspec disarm;
    memset(&disarm, 0, sizeof(disarm));
    // An all-zero it_value disarms the timer.
    if (timerfd_settime(GetFd(), 0, &disarm, nullptr) == -1) {
        int error = errno;
        debug->printf("ITimerAbsolute::Cancel error occurred: %u, %s", error, strerror(error));
        return;
    }
    running = false;
}

void ITimerAbsolute::IoContextNotify(bool, bool)
{
    unsigned long long expirations;
    // A read that does not return the 8-byte expiration count, such as EAGAIN after a Cancel, ends
    // here without calling the user.
    if (read(GetFd(), &expirations, sizeof(expirations)) != sizeof(expirations)) return;
    // running is cleared before the callback so that the callback may Start the timer again.
    running = false;
    user->TimerOnTimeout(this);
}

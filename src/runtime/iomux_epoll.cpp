/*
 * Runs an edge-triggered epoll loop on one thread that holds a mutex except while blocked in
 * epoll_wait. A self-pipe wakes that wait: the signal handler writes to it after setting a flag,
 * and other threads write to it after queuing a deferred call. Each iteration advances a wrapping
 * millisecond clock, then dispatches the batch of kernel events, then the due timers, then the
 * deferred calls. Handler lists are walked through snapshots, so handlers may register or leave
 * during a walk.
 */
#include "runtime/iomux_epoll.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/assertion.h"
#include "runtime/debug.h"
#include "runtime/timer.h"

namespace {

// Only this loop receives signals. Loops constructed while it exists install no handlers.
IoMux* signalTarget = nullptr;  // the first loop constructed
int const handledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGUSR1, SIGCHLD};

unsigned int MonotonicMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return unsigned(now.tv_sec) * 1000u + unsigned(now.tv_nsec / 1000000);
}

}  // namespace

// Capacity grows 0, 8, 16, 32 and so on, copying the pointers. Duplicates are kept, so an item
// added twice is called twice per walk.
template <class T> void IoMux::Registry<T>::Add(T* item)
{
    if (count == capacity) {
        capacity = capacity ? capacity * 2 : 8;
        T** grown = new T*[capacity];
        for (int i = 0; i < count; i++) grown[i] = items[i];
        delete[] items;
        items = grown;
    }
    items[count++] = item;
}

template <class T> bool IoMux::Registry<T>::Contains(T* item) const
{
    for (int i = 0; i < count; i++)
        if (items[i] == item) return true;
    return false;
}

template <class T> std::vector<T*> IoMux::Registry<T>::Snapshot() const
{
    return std::vector<T*>(items, items + count);
}

// Compacts in place and keeps the order of the rest. Every copy of the item goes, and the capacity
// never shrinks.
template <class T> void IoMux::Registry<T>::RemoveAll(T* item)
{
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (items[i] != item) items[kept++] = items[i];
    count = kept;
}

IoMux::IoMux(bool, unsigned int maxFds)
    : configuredMaxFds(maxFds), cancel(this), lastMonotonic(MonotonicMilliseconds()), execQueue(nullptr, nullptr)
{
    epfd = epoll_create(1);
    if (epfd == -1) FATAL("IoMux::IoMux epoll_create");
    // Must follow epoll_create: Init registers the pipe's read end through FDAdd, which uses epfd.
    cancel.Init();
    pthread_mutex_init(&lock, nullptr);
    pthread_mutex_lock(&lock);  // the constructing thread is the loop thread
    loopHoldsLock = true;
    // From here on a signal only sets its flag, and Run handles it: a SIGTERM
    // between start-up and Run stops the program in order instead of killing it.
    if (!signalTarget) {
        signalTarget = this;
        for (int signal : handledSignals) ::signal(signal, SignalHandler);
    }
}

IoMux::~IoMux()
{
    // Runs while epfd is still open, so FDClose can remove the read end from epoll before both are
    // closed.
    cancel.Close();
    close(epfd);
    if (loopHoldsLock) pthread_mutex_unlock(&lock);
    pthread_mutex_destroy(&lock);
    if (signalTarget == this) {
        RestoreSignals();
        signalTarget = nullptr;
    }
}

void IoMux::RestoreSignals()
{
    for (int signal : handledSignals) ::signal(signal, SIG_DFL);
}

void IoMux::IoCancelEpollWaitHelper::Init()
{
    int ends[2];
    if (pipe(ends) == -1) {
        int error = errno;
        debug->printf("IoCancelEpollWaitHelper::Init pipe() failed (%u : %s)", error, strerror(error));
        FATAL("IoCancelEpollWaitHelper::Init pipe() failed");
    }
    writeFd = ends[1];
    iomux->FDUnblock(ends[0]);
    // A full pipe already holds a wake-up; the writer must never block, least of
    // all inside the signal handler.
    iomux->FDUnblock(writeFd);
    iomux->FDAdd(ends[0], this, false);
}

void IoMux::IoCancelEpollWaitHelper::Close()
{
    iomux->FDClose(this);
    if (writeFd != -1) close(writeFd);
    writeFd = -1;
}

void IoMux::IoCancelEpollWaitHelper::WriteByte(unsigned char byte, bool fromSignalHandler)
{
    // Restores errno, so code interrupted by the signal handler sees its own value. EAGAIN means
    // the pipe is full and already holds a wake-up. Nothing is logged from inside a handler.
    int saved = errno;
    if (write(writeFd, &byte, 1) == -1 && errno != EAGAIN && !fromSignalHandler) {
        int error = errno;
        debug->printf("IoCancelEpollWaitHelper::WriteByte write() error (%u : %s)", error, strerror(error));
    }
    errno = saved;
}

void IoMux::IoCancelEpollWaitHelper::IoContextNotify(bool, bool)
{
    // Edge-triggered, so it drains until EAGAIN. A read of 0 also ends the loop.
    for (;;) {
        unsigned char bytes[50];
        ssize_t n = read(GetFd(), bytes, sizeof(bytes));
        if (n > 0) continue;
        if (n == -1 && errno == EINTR) continue;
        if (n == -1 && errno != EAGAIN) {
            int error = errno;
            debug->printf("IoCancelEpollWaitHelper::IoContextNotify read() error (%u : %s)", error, strerror(error));
            FATAL("IoCancelEpollWaitHelper::IoContextNotify read");
        }
        break;
    }
    // The flags are checked on every wake-up rather than only after a signal
    // byte: a signal byte lost to a full pipe must not lose the signal.
    iomux->CheckSignals();
}

void IoMux::SignalHandler(int signal)
{
    if (signalTarget) signalTarget->Signal(signal);
}

void IoMux::Signal(int signal)
{
    switch (signal) {
    case SIGHUP: pendingHangUp = 1; break;
    case SIGINT:
    case SIGTERM: pendingShutdown = 1; break;
    case SIGUSR1: pendingUser1 = 1; break;
    case SIGCHLD: pendingChild = 1; break;
    // Caught signals without a flag, such as SIGPIPE, are dropped without waking the loop.
    default: return;
    }
    cancel.WriteByte(1, true);
}

void IoMux::Terminate()
{
    running = false;
    cancel.WriteByte(0, false);
}

void IoMux::CheckSignals()
{
    // Handled in a fixed order: SIGHUP, then SIGUSR1, then shutdown, then children.
    if (pendingHangUp) {
        pendingHangUp = 0;
        debug->printf("IoMux::CheckSignals SIGHUP");
        for (int i = 0; i < signalConsumers.Count(); i++) signalConsumers[i]->OnSignal(SIGHUP);
    }
    if (pendingUser1) {
        pendingUser1 = 0;
        debug->printf("IoMux::CheckSignals SIGUSR1");
        for (int i = 0; i < signalConsumers.Count(); i++) signalConsumers[i]->OnSignal(SIGUSR1);
    }
    if (pendingShutdown) {
        pendingShutdown = 0;
        debug->printf("IoMux::CheckSignals shutdown");
        StartShutdown();
    }
    if (pendingChild) {
        pendingChild = 0;
        debug->printf("IoMux::CheckSignals SIGCHLD");
        ReapChildren();
    }
}

void IoMux::ReapChildren()
{
    int status;
    pid_t pid;
    // Loops until nothing is left to collect, because several SIGCHLD may merge into one flag.
    // WNOHANG keeps the call from blocking. For example, status 0x0100 gives signal 0 and exit
    // code 1. A child killed by SIGSEGV gives signal 11 and crashed true.
    while ((pid = waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0) {
        int signal = status & 0x7f;
        int exitCode = (status >> 8) & 0xff;
        bool crashed = signal == SIGILL || signal == SIGABRT || signal == SIGSEGV || signal == SIGPIPE;
        // A handler removed by an earlier call in this walk is skipped, because Contains no longer
        // finds it.
        for (IChildExitedHandler* handler : childExitedHandlers.Snapshot())
            if (childExitedHandlers.Contains(handler)) handler->OnChildExit(pid, signal, exitCode, crashed);
    }
}

void IoMux::Run()
{
    if (configuredMaxFds) {
        // The configured value, less 10, is used only when it exceeds the current limit. For
        // example, maxFds 1000 gives 990. maxFds 300 gives 290, which is not above 500, so the
        // limit is 500.
        int configured = int(configuredMaxFds) - 10;
        fdLimit = configured > fdLimit ? configured : int(defaultFdLimit);
        debug->printf("IoMux::SetConfig maxFd:%i", fdLimit);
    }
    while (running) {
        // Pending deferred calls make the wait a poll. Otherwise the next timer decides how long
        // to block.
        int timeout = execQueue.Queued() ? 0 : TimerNextMs();
        waiting = true;
        loopHoldsLock = false;
        pthread_mutex_unlock(&lock);
        int n = epoll_wait(epfd, events, maxEvents, timeout);
        // errno is saved before the mutex calls can change it.
        int error = errno;
        waiting = false;
        pthread_mutex_lock(&lock);
        loopHoldsLock = true;
        if (n == -1) {
            // A signal interrupted the wait. Its pipe byte makes the next wait return at once, and
            // this iteration skips the clock and dispatch.
            if (error != EINTR) FATAL("IoMux::Run epoll_wait");
            continue;
        }
        AdvanceClock();
        DispatchBatch(n);
        TimerListRun();
        RunExecs();
    }
    if (signalTarget == this) RestoreSignals();
    loopHoldsLock = false;
    pthread_mutex_unlock(&lock);
}

void IoMux::AdvanceClock()
{
    unsigned int now = MonotonicMilliseconds();
    // Unsigned subtraction survives the 2^32 wrap. For example, last 4294967290 and now 5 add 11.
    elapsed += now - lastMonotonic;
    lastMonotonic = now;
}

void IoMux::DispatchBatch(int n)
{
    batchEnd = n;
    // batchNext moves past an event before its dispatch, so ForgetPendingEvents clears only events
    // still ahead.
    for (batchNext = 0; batchNext < batchEnd;) Dispatch(events[batchNext++]);
    batchNext = batchEnd = 0;
}

// A callback may close (and delete) a context whose event is still waiting later
// in the batch; FDClose clears the context pointer of such events.
void IoMux::ForgetPendingEvents(UIoContext* context)
{
    for (int i = batchNext; i < batchEnd; i++)
        if (events[i].data.ptr == context) events[i].data.ptr = nullptr;
}

void IoMux::Dispatch(struct epoll_event const& event)
{
    UIoContext* context = static_cast<UIoContext*>(event.data.ptr);
    if (!context) return;
    uint32_t mask = event.events;
    // A mask with none of IN, OUT or HUP counts as an error. For example, HUP with ERR sets both
    // hangup and error, while HUP alone sets only hangup.
    bool isError = (mask & EPOLLERR) || !(mask & (EPOLLIN | EPOLLOUT | EPOLLHUP));
    if (mask & EPOLLHUP) {
        context->hangup = true;
        if (isError) context->error = true;
    }
    else if (isError) {
        debug->printf("IoMux::Run epoll error:%08x!", mask);
        context->error = true;
    }
    context->IoContextNotify((mask & EPOLLIN) != 0, (mask & EPOLLOUT) != 0);
}

void IoMux::FDAdd(int fd, UIoContext* context, bool write)
{
    // Replacing the descriptor of a registered context would leave the old one in
    // epoll, pointing at the context, and never closed.
    if (context->registered) FATAL("IoMux::FDAdd context already registered");
    context->SetFd(fd);
    struct epoll_event event;
    memset(&event, 0, sizeof(event));
    event.events = EPOLLIN | EPOLLET | (write ? uint32_t(EPOLLOUT) : 0u);
    event.data.ptr = context;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &event) == -1) FATAL("IoMux::FDAdd epoll_ctl");
    context->registered = true;
    fdCount++;
}

void IoMux::FDClose(UIoContext* context)
{
    if (!context->registered) return;
    // Cleared first, then the batch is scrubbed, so no later event of this batch reaches a deleted
    // context. A negative descriptor is only marked unregistered and leaves fdCount unchanged.
    context->registered = false;
    ForgetPendingEvents(context);
    int fd = context->GetFd();
    if (fd < 0) return;
    epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    // EBADF is tolerated, so a descriptor the user already closed does not end the process.
    if (close(fd) == -1 && errno != EBADF) FATAL("IoMux::FDClose close");
    fdCount--;
}

void IoMux::FDUnblock(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) FATAL("IoMux::FDUnblock fcntl F_GETFL");
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) FATAL("IoMux::FDUnblock fcntl F_SETFL");
}

bool IoMux::CanAcceptFD()
{
    // Counts descriptors registered through FDAdd, starting from 1.
    if (fdCount < fdLimit) return true;
    debug->printf("IoMux::CanAcceptFD out of FDs cur:%i!", fdCount);
    return false;
}

void IoMux::RegisterSignalConsumer(ISignalConsumer* consumer)
{
    signalConsumers.Add(consumer);
}

void IoMux::RegisterShutdownHandler(IShutdownHandler* handler)
{
    shutdownHandlers.Add(handler);
}

void IoMux::RegisterChildExitedHandler(IChildExitedHandler* handler)
{
    childExitedHandlers.Add(handler);
}

void IoMux::UnRegisterChildExitedHandler(IChildExitedHandler* handler)
{
    childExitedHandlers.RemoveAll(handler);
}

void IoMux::Lock()
{
    pthread_mutex_lock(&lock);
}

void IoMux::UnLock()
{
    pthread_mutex_unlock(&lock);
}

void IoMux::Wake()
{
    // Writes only while the loop is blocked. A SetExec from the loop thread writes nothing, and
    // clearing the flag limits writes to one byte per wait.
    if (!waiting) return;
    waiting = false;
    cancel.WriteByte(0, false);
}

void IoMux::SetExec(UIoExec* exec, void* execContext)
{
    // The first request uses the exec itself as the queue node. Later ones add an anchor at the
    // end of the owner's chain and of the queue, which keeps queuing order.
    if (!exec->Queued()) {
        exec->execContext = execContext;
        exec->LinkBefore(&execQueue);
    }
    else {
        UIoExecAnchor* anchor = new UIoExecAnchor(exec, execContext);
        anchor->LinkBefore(&execQueue);
        UIoExecAnchor** tail = &exec->anchors;
        while (*tail) tail = &(*tail)->chainNext;
        *tail = anchor;
    }
    Wake();
}

void IoMux::SetExecLocked(UIoExec* exec, void* execContext)
{
    pthread_mutex_lock(&lock);
    SetExec(exec, execContext);
    pthread_mutex_unlock(&lock);
}

void IoMux::CancelSetExec(UIoExec* exec)
{
    exec->CancelPending();
}

// Runs what was queued before the run began; what the callbacks queue waits for
// the next iteration.
void IoMux::RunExecs()
{
    if (!execQueue.Queued()) return;
    // Moves the whole queue onto a local head and empties execQueue. Requests made by the calls
    // land in execQueue and run next iteration.
    UIoExecAnchor batch(nullptr, nullptr);
    batch.next = execQueue.next;
    batch.prev = execQueue.prev;
    batch.next->prev = &batch;
    batch.prev->next = &batch;
    execQueue.next = execQueue.prev = &execQueue;
    while (batch.Queued()) {
        UIoExec* entry = batch.next;
        // Unlinked before the call, so IoExec may queue its exec again.
        entry->Unlink();
        if (!entry->isAnchor) {
            entry->IoExec(entry->execContext);
            continue;
        }
        UIoExecAnchor* anchor = static_cast<UIoExecAnchor*>(entry);
        // Anchors are chained in queuing order, so this one heads its owner's chain.
        UIoExec* owner = anchor->owner;
        void* context = anchor->execContext;
        // The anchor leaves the chain and is freed before the call. The owner may then requeue or
        // cancel without meeting it.
        owner->anchors = anchor->chainNext;
        anchor->chainNext = nullptr;
        delete anchor;
        owner->IoExec(context);
    }
}

void IoMux::Shutdown()
{
    StartShutdown();
}

void IoMux::StartShutdown()
{
    debug->printf("IoMux::OnShutdown e=%d", shutdownHandlers.Count() == 0 ? 1 : 0);
    // With no handler registered, the loop stops at once.
    if (shutdownHandlers.Count() == 0) {
        Stop();
        return;
    }
    for (IShutdownHandler* handler : shutdownHandlers.Snapshot())
        if (shutdownHandlers.Contains(handler)) handler->Shutdown();
}

void IoMux::ShutdownTimeout()
{
    for (IShutdownHandler* handler : shutdownHandlers.Snapshot())
        if (shutdownHandlers.Contains(handler)) handler->ShutdownTimeout();
}

void IoMux::ShutdownComplete(IShutdownHandler* handler)
{
    // Once the list is empty, later reports do nothing. An unregistered handler's report removes
    // nothing.
    if (shutdownHandlers.Count() == 0) return;
    shutdownHandlers.RemoveAll(handler);
    if (shutdownHandlers.Count() == 0) Stop();
}

void IoMux::Stop()
{
    // The loop tests running only at the top, so the current iteration completes.
    running = false;
    cancel.WriteByte(0, false);
}

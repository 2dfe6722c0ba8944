#pragma once
// The event loop's interfaces. Everything runs on the loop thread with the loop
// lock held; the lock is released only while the loop waits in epoll_wait. Within
// one iteration all descriptor callbacks run first, then the due timers, then the
// deferred calls that were queued before the exec run began.

class IoMux;
class UIoExecAnchor;

// A user of one descriptor. A new context has descriptor 0 and all flags false.
class UIoContext {
public:
    virtual ~UIoContext() {}
    int GetFd() const { return fd; }
    void SetFd(int descriptor) { fd = descriptor; }
    // Edge-triggered: read or write until EAGAIN. Called for error events too, with
    // `error` and/or `hangup` set.
    virtual void IoContextNotify(bool readable, bool writable) = 0;

    int fd = 0;
    bool error = false;
    bool hangup = false;
    bool registered = false;
};

// A user of deferred calls. An exec is itself a node of the loop's exec queue;
// queuing it again while queued allocates an anchor, so one exec may have several
// pending requests, each delivered once, in queuing order. Destroying an exec
// cancels all of its pending requests.
class UIoExec {
public:
    UIoExec();
    UIoExec(UIoExec const&) = delete;
    UIoExec& operator=(UIoExec const&) = delete;
    virtual ~UIoExec();
    virtual void IoExec(void* execContext) = 0;

private:
    friend class IoMux;
    friend class UIoExecAnchor;
    bool Queued() const { return next != this; }
    void LinkBefore(UIoExec* successor);
    void Unlink();
    void CancelPending();

    UIoExec* next;  // exec queue; self-linked when not queued
    UIoExec* prev;
    UIoExecAnchor* anchors;  // this exec's further pending requests
    void* execContext;
    bool isAnchor = false;
};

// The queue entry of a second or later pending request of an exec.
class UIoExecAnchor : public UIoExec {
public:
    UIoExecAnchor(UIoExec* owner, void* context);
    void IoExec(void* execContext) override;

private:
    friend class IoMux;
    friend class UIoExec;
    UIoExec* owner;
    UIoExecAnchor* chainNext;  // owner's chain, in queuing order
};

class ISignalConsumer {
public:
    virtual ~ISignalConsumer() {}
    virtual void OnSignal(int signal) = 0;
};

class IShutdownHandler {
public:
    virtual ~IShutdownHandler() {}
    // Begin stopping; report completion with IIoMux::ShutdownComplete.
    virtual void Shutdown() = 0;
    virtual void ShutdownTimeout() = 0;
};

class IChildExitedHandler {
public:
    virtual ~IChildExitedHandler() {}
    virtual void OnChildExit(int pid, int signal, int exitCode, bool crashed) = 0;
};

class IIoMux {
public:
    // The loop; also hands it to `debug`. maxFds 0 keeps the limit of 500. The first
    // loop of the process installs the signal handlers at once, so that signals that
    // arrive before Run are handled when it starts; they are restored to their
    // defaults when Run returns.
    static IIoMux* Create(bool flag, unsigned int maxFds);

    virtual ~IIoMux() {}
    // Returns after the orderly shutdown, or after a call that ended the loop.
    virtual void Run() = 0;
    // Registers the descriptor, which the loop then owns, edge-triggered for reading
    // (and writing). The context must not be registered already: to change its
    // descriptor, FDClose it first (the assertion path otherwise).
    virtual void FDAdd(int fd, UIoContext* context, bool write) = 0;
    // Unregisters and closes the context's descriptor; unregistered contexts are left
    // alone. A closed context gets no further call, not even for events already
    // taken from the kernel in the current iteration, so it may be deleted at once.
    virtual void FDClose(UIoContext* context) = 0;
    virtual void FDUnblock(int fd) = 0;
    // False, with a log line, at the descriptor limit: refuse the new connection.
    virtual bool CanAcceptFD() = 0;
    virtual void RegisterSignalConsumer(ISignalConsumer* consumer) = 0;
    virtual void RegisterShutdownHandler(IShutdownHandler* handler) = 0;
    virtual void RegisterChildExitedHandler(IChildExitedHandler* handler) = 0;
    virtual void UnRegisterChildExitedHandler(IChildExitedHandler* handler) = 0;
    virtual void Lock() = 0;
    virtual void UnLock() = 0;
    // From the loop thread. The call follows in this or the next iteration.
    virtual void SetExec(UIoExec* exec, void* execContext) = 0;
    // From any other thread (never the loop thread: the lock is not recursive).
    virtual void SetExecLocked(UIoExec* exec, void* execContext) = 0;
    // Drops every pending request of the exec.
    virtual void CancelSetExec(UIoExec* exec) = 0;
    // Calls every shutdown handler's Shutdown; with none registered the loop stops.
    virtual void Shutdown() = 0;
    virtual void ShutdownTimeout() = 0;
    // The loop stops after the current iteration when the last handler reports.
    virtual void ShutdownComplete(IShutdownHandler* handler) = 0;
};

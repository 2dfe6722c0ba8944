#pragma once
// Host-name resolution without blocking the loop. One resolver serves the
// process: its worker thread asks the system resolver for one request at a time,
// first come first served, and hands every answer back to the loop thread, so
// answers arrive in request order.

class IIoMux;
class IInstanceLog;

class UDns {
public:
    virtual ~UDns() {}
    // On the loop thread. `addr` is a numeric IPv4 or IPv6 address, borrowed for
    // the call, or null when the name has no address. Without `all`: one call per
    // request, the first IPv4 address, else the first IPv6 one. With `all`: one
    // call per address, IPv4 ones first, then a last call with null.
    virtual void DnsGetHostByNameResult(char const* addr, bool isIPv6) = 0;
};

class IDns {
public:
    // Starts the worker thread. A failure to start it is fatal.
    static IDns* Create(IIoMux* iomux);

    // Drops the queued requests and discards the answer being looked up: no user
    // hears from the resolver again. It waits for a lookup in progress to end.
    // Delete it on the loop thread after Run has returned (or before any request
    // was made): an answer on its way back waits for the loop lock, which the
    // loop holds while it runs. Never from inside DnsGetHostByNameResult.
    virtual ~IDns() {}

    // Queues the lookup and returns at once; the answer follows as
    // DnsGetHostByNameResult on `user`, never from inside this call. The name is
    // copied. `log` (may be null) must stay alive until the last answer, or until
    // the user cancels. The fourth argument is not used. A null name or user is
    // a programming error.
    virtual void GetHostByName(char const* hostName, UDns* user, IInstanceLog* log, unsigned int, bool all) = 0;
    // Drops every pending request of `user`, queued, in progress or answered and
    // not yet delivered: no further call reaches it. A user deletes itself only
    // after its last answer (the null one with `all`) or after this call. May be
    // called from the user's own callback; nothing happens when nothing is pending.
    virtual void CancelGetHostByName(UDns* user) = 0;
};

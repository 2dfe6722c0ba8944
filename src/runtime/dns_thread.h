#pragma once
// The resolver behind IDns: one worker thread calls the system resolver and
// hands each answer back with IIoMux::SetExecLocked.
//
// Every request record is in exactly one place: the queue, the worker's hands,
// or the list of answers posted to the loop and not yet delivered. All three are
// guarded by the one mutex, so a cancel or the destructor finds every record of
// a user wherever it is. The worker holds the mutex only to take a request and
// to post an answer, never across a lookup.

#include <netdb.h>
#include <pthread.h>

#include "runtime/dns.h"
#include "runtime/iomux.h"
#include "util/list.h"

// The system resolver for one address family: getaddrinfo and freeaddrinfo.
// Tests stand in for it to choose the answers and their timing. Called on the
// worker thread only.
class DnsLookup {
public:
    virtual ~DnsLookup() {}
    // 0 with a list for Release, or getaddrinfo's error code.
    virtual int Resolve(char const* hostName, int family, addrinfo** result);
    virtual void Release(addrinfo* result);
};

// One request, or with `all` one of its addresses. Each record owns its copy of
// the host name.
class DnsRequest : public istd::listElement<DnsRequest> {
public:
    DnsRequest(UDns* user, IInstanceLog* log, char const* hostName, bool all);
    // One address found for `query`, posted on its own.
    DnsRequest(DnsRequest const& query, char const* address, bool isIPv6);
    ~DnsRequest() override;

    UDns* const user;
    IInstanceLog* const log;
    char* const hostName;
    bool const all;
    char address[46] = {};  // INET6_ADDRSTRLEN: the longest text inet_ntop writes
    bool isIPv6 = false;
    int errorIPv4 = 0;  // getaddrinfo's code (negative) or errno (positive)
    int errorIPv6 = 0;
    bool cancelled = false;  // the user cancelled: the answer is dropped
};

class Dns : public IDns, public UIoExec {
public:
    // `lookup` stays with the caller and must outlive the resolver.
    Dns(IIoMux* iomux, DnsLookup* lookup);
    ~Dns() override;

    void GetHostByName(char const* hostName, UDns* user, IInstanceLog* log, unsigned int, bool all) override;
    void CancelGetHostByName(UDns* user) override;
    void IoExec(void* execContext) override;

private:
    static void* ThreadFunction(void* dns);
    void Work();
    DnsRequest* Take();
    void Resolve(DnsRequest* request);
    int Query(DnsRequest* request, int family);
    bool Wanted();
    void HandBack(DnsRequest* answer);
    void Deliver(DnsRequest const& answer);

    IIoMux* const iomux;
    DnsLookup* const lookup;
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t wake;
    istd::list<DnsRequest> queue;
    DnsRequest* inFlight = nullptr;  // the worker's
    istd::list<DnsRequest> posted;
    bool running = true;
};

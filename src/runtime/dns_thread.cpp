#include "runtime/dns_thread.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/assertion.h"
#include "runtime/debug.h"
#include "runtime/instance_log.h"

#define DNS_LOG(answer, format, ...)                                                                                   \
    do {                                                                                                               \
        if ((answer).log) (answer).log->Log(LOG_DNS, "Dns(%08x)::" format, Address((answer).user), ##__VA_ARGS__);    \
    } while (0)

namespace {

unsigned Address(void const* p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// getaddrinfo's codes are negative, errno values positive.
char const* ErrorText(int code)
{
    return code < 0 ? gai_strerror(code) : strerror(code);
}

void FailStart(char const* format, char const* message, int error)
{
    debug->printf(format, unsigned(error), strerror(error));
    FATAL(message);
}

void const* HostAddress(addrinfo const* entry)
{
    if (entry->ai_family == AF_INET6) return &reinterpret_cast<sockaddr_in6 const*>(entry->ai_addr)->sin6_addr;
    return &reinterpret_cast<sockaddr_in const*>(entry->ai_addr)->sin_addr;
}

DnsLookup systemLookup;

}  // namespace

IDns* IDns::Create(IIoMux* iomux)
{
    return new Dns(iomux, &systemLookup);
}

int DnsLookup::Resolve(char const* hostName, int family, addrinfo** result)
{
    addrinfo hints = {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    return getaddrinfo(hostName, nullptr, &hints, result);
}

void DnsLookup::Release(addrinfo* result)
{
    freeaddrinfo(result);
}

DnsRequest::DnsRequest(UDns* user, IInstanceLog* log, char const* hostName, bool all)
    : user(user), log(log), hostName(strdup(hostName)), all(all)
{
}

DnsRequest::DnsRequest(DnsRequest const& query, char const* address, bool isIPv6)
    : DnsRequest(query.user, query.log, query.hostName, query.all)
{
    strcpy(this->address, address);
    this->isIPv6 = isIPv6;
}

DnsRequest::~DnsRequest()
{
    free(hostName);
}

Dns::Dns(IIoMux* iomux, DnsLookup* lookup) : iomux(iomux), lookup(lookup)
{
    int error = pthread_mutex_init(&mutex, nullptr);
    if (error)
        FailStart("Dns::Dns(): Initialization of mutex failed (%u : %s)", "Dns::Dns(): Initialization of mutex failed",
                  error);
    error = pthread_cond_init(&wake, nullptr);
    if (error)
        FailStart("Dns::Dns(): Initialization of cond failed (%u : %s)", "Dns::Dns(): Initialization of cond failed",
                  error);
    error = pthread_create(&thread, nullptr, ThreadFunction, this);
    if (error)
        FailStart("Dns::Dns(): Initialization of DNS thread failed (%u : %s)",
                  "Dns::Dns(): Initialization of DNS thread failed", error);
}

// After the join nothing else touches the loop's queue, so the answers posted
// and never run can be taken back and freed.
Dns::~Dns()
{
    pthread_mutex_lock(&mutex);
    running = false;
    while (DnsRequest* request = queue.front()) delete request;
    pthread_cond_signal(&wake);
    pthread_mutex_unlock(&mutex);
    pthread_join(thread, nullptr);
    iomux->CancelSetExec(this);
    while (DnsRequest* answer = posted.front()) delete answer;
    pthread_cond_destroy(&wake);
    pthread_mutex_destroy(&mutex);
}

void Dns::GetHostByName(char const* hostName, UDns* user, IInstanceLog* log, unsigned int, bool all)
{
    ASSERT(hostName, "Dns::GetHostByName() called without an given hostName");
    ASSERT(user, "Dns::GetHostByName() called with user == NULL");
    DnsRequest* request = new DnsRequest(user, log, hostName, all);
    DNS_LOG(*request, "GetHostByName hostName:%s", hostName);
    pthread_mutex_lock(&mutex);
    queue.append(request);
    pthread_cond_signal(&wake);
    pthread_mutex_unlock(&mutex);
}

void Dns::CancelGetHostByName(UDns* user)
{
    pthread_mutex_lock(&mutex);
    for (DnsRequest *request = queue.front(), *next; request; request = next) {
        next = request->goNext();
        if (request->user == user) delete request;
    }
    if (inFlight && inFlight->user == user) inFlight->cancelled = true;
    for (DnsRequest* answer = posted.front(); answer; answer = answer->goNext())
        if (answer->user == user) answer->cancelled = true;
    pthread_mutex_unlock(&mutex);
}

// Cancelled answers are still queued in the loop, so they are freed here rather
// than where they were cancelled.
void Dns::IoExec(void* execContext)
{
    DnsRequest* answer = static_cast<DnsRequest*>(execContext);
    pthread_mutex_lock(&mutex);
    posted.remove(answer);
    pthread_mutex_unlock(&mutex);
    if (!answer->cancelled) Deliver(*answer);
    delete answer;
}

void Dns::Deliver(DnsRequest const& answer)
{
    if (answer.errorIPv4 && answer.errorIPv6)
        DNS_LOG(answer, "IoExec DNS request for %s failed IPv4(%i : %s) IPv6(%i : %s)", answer.hostName,
                answer.errorIPv4, ErrorText(answer.errorIPv4), answer.errorIPv6, ErrorText(answer.errorIPv6));
    DNS_LOG(answer, "GetHostByNameResult addr:%s isIPv6:%i", answer.address, answer.isIPv6 ? 1 : 0);
    answer.user->DnsGetHostByNameResult(answer.address[0] ? answer.address : nullptr, answer.isIPv6);
}

void* Dns::ThreadFunction(void* dns)
{
    static_cast<Dns*>(dns)->Work();
    return nullptr;
}

void Dns::Work()
{
    while (DnsRequest* request = Take()) Resolve(request);
}

// Null once the resolver is being deleted.
DnsRequest* Dns::Take()
{
    pthread_mutex_lock(&mutex);
    while (running && queue.empty()) pthread_cond_wait(&wake, &mutex);
    DnsRequest* request = running ? queue.front() : nullptr;
    if (request) {
        queue.remove(request);
        inFlight = request;
    }
    pthread_mutex_unlock(&mutex);
    return request;
}

// An IPv6-only host still resolves: the IPv6 query runs whenever the IPv4 one
// gave nothing (and always with `all`), and the request fails only when both do.
void Dns::Resolve(DnsRequest* request)
{
    request->errorIPv4 = Query(request, AF_INET);
    if ((request->all || !request->address[0]) && Wanted()) request->errorIPv6 = Query(request, AF_INET6);
    HandBack(request);
}

// Without `all` the first address is stored in the request; with `all` each is
// posted on its own. 0 once an address was found, else the error.
int Dns::Query(DnsRequest* request, int family)
{
    addrinfo* list = nullptr;
    int error = lookup->Resolve(request->hostName, family, &list);
    if (error) return error;
    error = EAI_NONAME;
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        char text[sizeof(request->address)];
        if (!inet_ntop(entry->ai_family, HostAddress(entry), text, sizeof(text))) {
            if (error) error = errno;
            continue;
        }
        error = 0;
        bool isIPv6 = entry->ai_family == AF_INET6;
        if (request->all) {
            HandBack(new DnsRequest(*request, text, isIPv6));
            continue;
        }
        strcpy(request->address, text);
        request->isIPv6 = isIPv6;
        break;
    }
    lookup->Release(list);
    return error;
}

// Whether anyone still waits for the request in the worker's hands.
bool Dns::Wanted()
{
    pthread_mutex_lock(&mutex);
    bool wanted = running && !inFlight->cancelled;
    pthread_mutex_unlock(&mutex);
    return wanted;
}

// The check and the link into `posted` happen under one lock, so a cancel or the
// destructor either finds the answer there or keeps it from being posted. The
// request itself is the last answer of its lookup.
void Dns::HandBack(DnsRequest* answer)
{
    pthread_mutex_lock(&mutex);
    bool wanted = running && !inFlight->cancelled;
    if (answer == inFlight) inFlight = nullptr;
    if (wanted) posted.append(answer);
    pthread_mutex_unlock(&mutex);
    if (wanted)
        iomux->SetExecLocked(this, answer);
    else
        delete answer;
}

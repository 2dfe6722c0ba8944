#pragma once
// What the HTTP client tests share: the local servers (started once per
// test program), a loop with real TCP and TLS providers and the real
// resolver, and a client user that runs a list of requests over one
// connection and records what it hears.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/address_policy.h"
#include "http/http_client.h"
#include "net/socket.h"
#include "runtime/dns.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "support/capture_debug.h"
#include "support/http_servers.h"

class ClientLog : public IInstanceLog {
public:
    ClientLog() { logFlags = LOG_HTTP_CLIENT | LOG_DNS; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "http"; }
};

struct TestRequest {
    http_request_type_t type = HTTP_GET;
    std::string resource;
    std::vector<std::string> pieces;  // the body, Send by Send; none: one Send without data
    bool chunked = false;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Runs its requests one after the other over one connection and shuts the
// client down after the last one.
class Fetcher : public UHTTPClient {
public:
    Fetcher(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns, IInstanceLog* log);
    ~Fetcher() override;

    void Start(std::string const& url, char const* user = nullptr, char const* password = nullptr,
               int methods = HTTP_AUTH_ALL);
    bool Ended() const { return reason != -1; }

    void HTTPClientConnectComplete(IHTTPClient* client) override;
    void HTTPClientShutdown(IHTTPClient* client, http_shutdown_reason_t reason) override;
    void HTTPClientSendResult(IHTTPClient* client) override;
    void HTTPClientRecvResult(IHTTPClient* client, unsigned char* buffer, size_t len, bool transferComplete) override;
    void HTTPClientRecvCanceled(IHTTPClient* client, unsigned char* buffer) override;
    void HTTPClientRequestComplete(IHTTPClient* client) override;

    IHTTPClient* client;
    std::vector<TestRequest> requests;
    size_t recvSize = 16000;
    bool recvPartial = true;
    // Runs when a request is complete (before the next one starts).
    std::function<void()> onComplete;
    // Runs after the shutdown was recorded.
    std::function<void()> onShutdown;

    int reason = -1;
    unsigned connects = 0;
    unsigned sendResults = 0;
    unsigned recvResults = 0;
    unsigned canceled = 0;
    bool sawComplete = false;  // a RecvResult said transferComplete
    std::string body;          // of the request under way
    std::vector<std::string> bodies;
    std::vector<unsigned> statuses;
    std::vector<std::string> connectionIds;  // "X-Connection" of each complete answer

private:
    void StartRequest();
    void SendNext();
    void Receive();

    size_t current = 0;
    size_t piece = 0;
    std::vector<unsigned char> buffer;
};

class HttpClientTest : public ::testing::Test, public UTimer {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    void TimerOnTimeout(ITimer* timer) override;

    // Runs the loop until `done` holds; false when 20 s passed first. A loop
    // runs once: the next NewFetcher makes a new one (and drops the fetchers
    // of the old).
    bool RunUntil(std::function<bool()> done, unsigned ms = 20000);
    Fetcher& NewFetcher();
    // Fetches the requests from `url`; true when the client shut down in time.
    bool Fetch(Fetcher& fetcher, std::string const& url, char const* user = nullptr, char const* password = nullptr,
               int methods = HTTP_AUTH_ALL);
    static std::string Url(char const* server, std::string const& path);
    static unsigned short Port(char const* server) { return servers.Port(server); }
    static TestRequest Get(std::string const& resource);
    static std::string Pattern(size_t length);

    static HttpTestServers servers;
    static std::string folder;
    static std::string certificate;  // the TLS server's certificate (and key)

    CaptureDebug capture;
    ClientLog log;
    IIoMux* iomux = nullptr;
    ISocketProvider* tcp = nullptr;
    ISocketProvider* tls = nullptr;
    IDns* dns = nullptr;
    std::vector<std::unique_ptr<Fetcher>> fetchers;

private:
    void MakeLoop();
    void DropLoop();

    ITimer* tick = nullptr;
    bool ran = false;
    std::function<bool()> until;
    unsigned long long deadline = 0;
};

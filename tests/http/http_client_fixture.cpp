/*
 * Implements the shared setup for the HTTP client tests: a Fetcher that drives an IHTTPClient
 * through its callbacks, and the HttpClientTest fixture. A Fetcher connects, then sends each
 * request's body pieces one Send at a time, with each SendResult sending the next. It then
 * receives until a result reports transferComplete and records the status, body and X-Connection
 * value. Each finished request starts the next one, and the last one shuts the client down. Once
 * per suite, the fixture makes a self-signed localhost certificate in a temporary folder and
 * starts the servers. For each run, it drives a fresh loop with a 1 ms polling timer until a
 * condition holds or a deadline passes.
 */
#include "http_client_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

HttpTestServers HttpClientTest::servers;
std::string HttpClientTest::folder;
std::string HttpClientTest::certificate;

namespace {

// A monotonic clock, so changes to the wall clock cannot move the deadline.
unsigned long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long long)now.tv_sec * 1000 + (unsigned long long)now.tv_nsec / 1000000;
}

int RunProgram(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr go to /dev/null, so the tool's output stays out of the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Returns -1 when the spawn fails or the program did not exit normally; otherwise returns its
    // exit code.
    if (spawned) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// ---- Fetcher ----

Fetcher::Fetcher(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns, IInstanceLog* log)
    : client(IHTTPClient::Create(iomux, tcp, tls, dns, this, log))
{
}

Fetcher::~Fetcher()
{
    delete client;
}

void Fetcher::Start(std::string const& url, char const* user, char const* password, int methods)
{
    client->Connect(url.c_str(), user, password, methods);
}

void Fetcher::HTTPClientConnectComplete(IHTTPClient*)
{
    connects++;
    // A request starts only if one remains; with an empty list the connection simply stays open.
    if (current < requests.size()) StartRequest();
}

void Fetcher::StartRequest()
{
    TestRequest const& request = requests[current];
    size_t length = 0;
    for (auto const& part : request.pieces) length += part.size();
    // Chunked requests pass the chunked marker instead of a length; otherwise the length is the
    // sum of the pieces, e.g. "ab" and "cde" give 5.
    client->SetRequestType(request.type, request.resource.c_str(),
                           request.chunked ? HTTP_CONTENT_LENGTH_CHUNKED : length,
                           request.contentType.empty() ? nullptr : request.contentType.c_str());
    for (auto const& field : request.fields) client->SetCustomHeaderField(field.first.c_str(), field.second.c_str());
    body.clear();
    piece = 0;
    SendNext();
}

void Fetcher::SendNext()
{
    TestRequest const& request = requests[current];
    if (request.pieces.empty()) {
        // An empty body is still sent once, marked last, so that the client can finish the
        // request.
        client->Send(nullptr, 0, true);
        return;
    }
    std::string const& part = request.pieces[piece];
    // Only the final piece is marked last.
    client->Send(reinterpret_cast<unsigned char const*>(part.data()), part.size(), piece + 1 == request.pieces.size());
}

void Fetcher::HTTPClientSendResult(IHTTPClient*)
{
    sendResults++;
    // A send result that arrives after the last request is counted and otherwise ignored.
    if (current >= requests.size()) return;
    if (++piece < requests[current].pieces.size())
        SendNext();
    else
        Receive();
}

void Fetcher::Receive()
{
    buffer.resize(recvSize);
    // Every result that is not complete asks for another recvSize bytes, with recvPartial handed
    // to the client as it is.
    client->Recv(buffer.data(), buffer.size(), recvPartial);
}

void Fetcher::HTTPClientRecvResult(IHTTPClient*, unsigned char* data, size_t len, bool transferComplete)
{
    recvResults++;
    body.append(reinterpret_cast<char const*>(data), len);
    if (transferComplete)
        sawComplete = true;
    else
        Receive();
}

void Fetcher::HTTPClientRecvCanceled(IHTTPClient*, unsigned char*)
{
    canceled++;
}

void Fetcher::HTTPClientRequestComplete(IHTTPClient*)
{
    statuses.push_back(client->GetHTTPResult());
    bodies.push_back(body);
    char const* id = client->GetHeaderFieldValue("X-Connection", 0);
    // A missing header is recorded as an empty string, so connectionIds stays aligned by index
    // with statuses and bodies.
    connectionIds.push_back(id ? id : "");
    // onComplete runs before the next request starts, so it sees this request's results, and
    // requests it appends will still run.
    if (onComplete) onComplete();
    if (++current < requests.size())
        StartRequest();
    else
        client->Shutdown();
}

void Fetcher::HTTPClientShutdown(IHTTPClient*, http_shutdown_reason_t why)
{
    // Setting reason makes Ended true, which is what Fetch waits for.
    reason = why;
    if (onShutdown) onShutdown();
}

// ---- the fixture ----

void HttpClientTest::SetUpTestSuite()
{
    char name[] = "/tmp/http-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    certificate = folder + "/localhost.pem";
    std::string key = folder + "/key.pem", cert = folder + "/cert.pem";
    // A short-lived self-signed certificate whose subjectAltName is localhost, which matches the
    // host that Url uses for the tls server.
    ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                   "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"}),
              0);
    // The certificate and key are joined into one file, which is the form servers.Start receives.
    ASSERT_EQ(RunProgram({"sh", "-c", "cat '" + cert + "' '" + key + "' > '" + certificate + "'"}), 0);
    ASSERT_TRUE(servers.Start(certificate)) << servers.error;
}

void HttpClientTest::TearDownTestSuite()
{
    servers.Stop();
    if (DIR* dir = opendir(folder.c_str())) {
        // Entries whose names begin with '.' are skipped, which also passes over "." and ".."
        // before the folder itself is removed.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}

void HttpClientTest::SetUp()
{
    MakeLoop();
}

void HttpClientTest::TearDown()
{
    DropLoop();
}

void HttpClientTest::MakeLoop()
{
    iomux = IIoMux::Create(true, 0);
    tcp = CreateTCPSocketProvider();
    // The TLS provider is built on the TCP one, and the resolver and timer on the loop, so
    // DropLoop deletes them in reverse order.
    tls = CreateTLSSocketProvider(tcp);
    dns = IDns::Create(iomux);
    tick = new ITimer(iomux, this);
    ran = false;
}

void HttpClientTest::DropLoop()
{
    // Fetchers are destroyed first, while the loop and providers their clients were built on still
    // exist.
    fetchers.clear();
    delete tick;
    delete dns;
    delete tls;
    delete tcp;
    delete iomux;
}

void HttpClientTest::TimerOnTimeout(ITimer*)
{
    // Polls every millisecond: the loop is shut down once the condition holds or the deadline
    // passes, and otherwise the timer is rearmed.
    if (until() || NowMs() > deadline)
        iomux->Shutdown();
    else
        tick->Start(1);
}

bool HttpClientTest::RunUntil(std::function<bool()> done, unsigned ms)
{
    until = std::move(done);
    deadline = NowMs() + ms;
    // A zero delay checks the condition as soon as the loop runs.
    tick->Start(0);
    ran = true;
    iomux->Run();
    // Gives the condition's value after the loop stops, so false means the deadline came first.
    return until();
}

Fetcher& HttpClientTest::NewFetcher()
{
    // After a run, the loop and every earlier fetcher are replaced, so references from before no
    // longer refer to live fetchers.
    if (ran) {
        DropLoop();
        MakeLoop();
    }
    fetchers.emplace_back(new Fetcher(iomux, tcp, tls, dns, &log));
    return *fetchers.back();
}

bool HttpClientTest::Fetch(Fetcher& fetcher, std::string const& url, char const* user, char const* password,
                           int methods)
{
    fetcher.Start(url, user, password, methods);
    return RunUntil([&] { return fetcher.Ended(); });
}

std::string HttpClientTest::Url(char const* server, std::string const& path)
{
    std::string name = server;
    // raw6 uses the bracketed IPv6 loopback, tls uses localhost to match the certificate, and
    // every other server uses 127.0.0.1.
    std::string host = name == "raw6" ? "[::1]" : name == "tls" ? "localhost" : "127.0.0.1";
    return std::string(name == "tls" ? "https" : "http") + "://" + host + ":" + std::to_string(Port(server)) + path;
}

TestRequest HttpClientTest::Get(std::string const& resource)
{
    TestRequest request;
    request.resource = resource;
    return request;
}

std::string HttpClientTest::Pattern(size_t length)
{
    std::string data(length, '\0');
    // The bytes count up and wrap at 251, e.g. index 250 holds 250 and index 251 holds 0.
    for (size_t i = 0; i < length; i++) data[i] = char(i % 251);
    return data;
}

/*
 * Runs the Webserver and a TestApp on a thread of their own and lets the test thread drive them.
 * Start launches Loop::Run on that thread and blocks until the app reports ready. OnLoop hands a
 * function to the loop through the multiplexer's exec call and waits until it has run. The threads
 * signal each other through Loop's atomic flags, each set under the mutex and announced on the
 * condition variable. TearDown stops the app and the server on the loop; once WebserverStopped
 * shuts the multiplexer down, Run returns and the thread is joined.
 */
#include "webserver_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "net/socket.h"
#include "platform/webserver/webserver.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "test_app.h"

// Loop is the callback target for the server, for the multiplexer's exec calls and for the poll
// timer.
struct WebserverFixture::Loop : public UWebserver, public UIoExec, public UTimer {
    Loop(WebserverConfig const& config, PlatformLogin* login) : config(config), login(login) {}

    void Run()
    {
        // Everything is created on the loop thread and, after iomux->Run returns, deleted in
        // reverse order of creation, the app included.
        iomux = IIoMux::Create(true, 0);
        tcp = CreateTCPSocketProvider();
        local = CreateLocalSocketProvider();
        poll = new ITimer(iomux, this);
        server = new Webserver(iomux, tcp, local, config, this, login);
        server->Start();
        iomux->Run();
        delete poll;
        delete app;
        delete server;
        delete local;
        delete tcp;
        delete iomux;
    }

    void WebserverStarted(Webserver* started, bool ok) override
    {
        // A failing ASSERT here only leaves this function; ready is then never signalled, and
        // Start's wait fails instead.
        ASSERT_TRUE(ok);
        // The listen address asks for port 0, so the real ports are read back here for the test
        // thread.
        port = started->HttpPort(0);
        tlsPort = started->HttpsPort(0);
        NewApp();
    }
    void WebserverStopped(Webserver* stopped) override
    {
        (void)stopped;
        iomux->Shutdown();
    }
    void NewApp()
    {
        delete app;
        // A new app replaces any earlier one, and the 5 ms poll is started to watch for its
        // readiness.
        app = new TestApp(iomux, local, config.plugin, "/test");
        poll->Start(5);
    }
    // Polls what the test thread waits for.
    void TimerOnTimeout(ITimer* timer) override
    {
        (void)timer;
        if (app && app->Ready()) Signal(ready);
        if (app && app->Closed()) Signal(appClosed);
        // Polling continues while the app is not yet ready or is still open, and stops once it is
        // ready and closed; DropApp starts it again.
        if (!ready || (app && !app->Closed())) poll->Start(5);
    }
    void IoExec(void* context) override
    {
        // context is the function pointer that OnLoop passed, cast back. called is set only after
        // the function has run, and OnLoop waits on it.
        auto fn = reinterpret_cast<void (*)(WebserverFixture*)>(context);
        fn(fixture);
        Signal(called);
    }
    void Signal(std::atomic<bool>& flag)
    {
        // Setting the flag under the mutex keeps a waiter from checking it just before it changes
        // and then missing the notify.
        std::lock_guard<std::mutex> lock(mutex);
        flag = true;
        changed.notify_all();
    }
    bool Wait(std::atomic<bool>& flag, unsigned ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate form copes with spurious wakeups and with a flag set before the wait
        // began; false means the flag was still unset after ms.
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flag.load(); });
    }

    WebserverConfig config;
    PlatformLogin* login;
    WebserverFixture* fixture = nullptr;
    IIoMux* iomux = nullptr;
    ISocketProvider* tcp = nullptr;
    ISocketProvider* local = nullptr;
    Webserver* server = nullptr;
    TestApp* app = nullptr;
    ITimer* poll = nullptr;
    std::atomic<unsigned short> port{0};
    std::atomic<unsigned short> tlsPort{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> appClosed{false};
    std::atomic<bool> called{false};
    std::mutex mutex;
    std::condition_variable changed;
};

void WebserverFixture::SetUp()
{
    // mkdtemp fills in the XXXXXX, so each test gets its own folder and with it its own plugin
    // socket path.
    char name[] = "/tmp/pws-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    folder = name;
    socketPath = folder + "/webserver";
}

void WebserverFixture::TearDown()
{
    // Only a started test has a loop. The app is closed before the server stops, both on the loop
    // thread.
    if (loop) {
        OnLoop([](WebserverFixture* f) {
            if (f->loop->app) f->loop->app->Close();
            f->loop->server->Stop();
        });
        thread.join();
        delete loop;
    }
    // The socket goes first, because rmdir removes only an empty folder.
    unlink(socketPath.c_str());
    rmdir(folder.c_str());
}

void WebserverFixture::Start(WebserverConfig config, PlatformLogin* login)
{
    config.listenCount = 1;
    ASSERT_TRUE(WebserverConfig::ParseListen("127.0.0.1:0", config.listen[0]));
    config.plugin = socketPath.c_str();
    loop = new Loop(config, login);
    loop->fixture = this;
    // The thread starts only after loop->fixture is set, because IoExec reads it on the loop
    // thread.
    thread = std::thread([this] { loop->Run(); });
    ASSERT_TRUE(loop->Wait(loop->ready)) << "the app did not register in time";
    // The ports are copied after the ready wait, by which time WebserverStarted has stored both.
    port = loop->port;
    tlsPort = loop->tlsPort;
}

void WebserverFixture::OnLoop(void (*fn)(WebserverFixture*))
{
    // called is cleared first so the wait cannot succeed on an earlier call's flag. With a single
    // flag, only one OnLoop may be in progress at a time.
    loop->called = false;
    loop->iomux->SetExecLocked(loop, reinterpret_cast<void*>(fn));
    ASSERT_TRUE(loop->Wait(loop->called));
}

unsigned WebserverFixture::Connections()
{
    // connections is written on the loop thread and read here after OnLoop's wait.
    OnLoop([](WebserverFixture* f) { f->connections = f->loop->server->Connections(); });
    return connections;
}

bool WebserverFixture::Eventually(std::function<bool()> const& condition, unsigned ms, unsigned everyMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is checked before the deadline, so one that already holds returns true even
    // with ms of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(everyMs * 1000);
    }
    return true;
}

void WebserverFixture::DropApp()
{
    // appClosed is cleared so an earlier close cannot satisfy the wait. The poll is restarted
    // because it stops once the app is ready and closed.
    loop->appClosed = false;
    OnLoop([](WebserverFixture* f) {
        f->loop->app->Close();
        f->loop->poll->Start(5);
    });
    ASSERT_TRUE(loop->Wait(loop->appClosed));
}

void WebserverFixture::ConnectApp()
{
    // ready is cleared so the wait below sees the new app's readiness rather than the first one's.
    loop->ready = false;
    OnLoop([](WebserverFixture* f) { f->loop->NewApp(); });
    ASSERT_TRUE(loop->Wait(loop->ready));
}

std::string WebserverFixture::NodeFolder()
{
    // From the checkout that ctest names: the file names the compiler records
    // may be relative to the build folder.
    char const* source = getenv("MESSAGES_SOURCE_DIR");
    EXPECT_NE(nullptr, source) << "MESSAGES_SOURCE_DIR is not set (run through ctest)";
    std::string node = std::string(source ? source : ".") + "/tests/platform/webserver/node";
    // The Node.js packages are installed only when the ws package is missing. npm's output goes to
    // standard error, so it stays out of Shell's result.
    Shell("test -d " + node + "/node_modules/ws || npm ci --silent --prefix " + node + " >&2");
    return node;
}

std::string WebserverFixture::Shell(std::string const& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string WebserverFixture::Raw(std::string const& request, unsigned ms)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, (sockaddr*)&address, sizeof(address)) == 0) {
        // The timeout is split into seconds and microseconds: 3000 ms gives {3, 0} and 1500 ms
        // gives {1, 500000}. It applies to each recv, so the loop ends on close or after a pause
        // of ms.
        timeval timeout = {long(ms / 1000), long(ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        // An empty request sends nothing, which leaves an idle connection open until the read
        // times out.
        if (!request.empty()) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) response.append(buffer, size_t(n));
    }
    close(fd);
    return response;
}

std::string WebserverFixture::Url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string StatusLine(std::string const& response)
{
    // Without a CR LF, find returns npos and the whole response is returned.
    return response.substr(0, response.find("\r\n"));
}

// A listener keeps listening whatever happens to a single connection: at the
// descriptor limit, of the loop or of the process, the connection is taken and
// closed at once, and the next one is accepted as usual.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "socket_test_support.h"

namespace {

// The loop, with a descriptor limit that the test switches.
class LimitedLoop : public IIoMux {
public:
    explicit LimitedLoop(IIoMux* loop) : loop(loop) {}
    void Run() override { loop->Run(); }
    void FDAdd(int fd, UIoContext* context, bool write) override { loop->FDAdd(fd, context, write); }
    void FDClose(UIoContext* context) override { loop->FDClose(context); }
    void FDUnblock(int fd) override { loop->FDUnblock(fd); }
    // Reports no room while full is set and otherwise defers to the real loop, so the listener
    // meets a loop limit without any descriptors being used up; every other method forwards
    // unchanged.
    bool CanAcceptFD() override { return !full && loop->CanAcceptFD(); }
    void RegisterSignalConsumer(ISignalConsumer* consumer) override { loop->RegisterSignalConsumer(consumer); }
    void RegisterShutdownHandler(IShutdownHandler* handler) override { loop->RegisterShutdownHandler(handler); }
    void RegisterChildExitedHandler(IChildExitedHandler* handler) override
    {
        loop->RegisterChildExitedHandler(handler);
    }
    void UnRegisterChildExitedHandler(IChildExitedHandler* handler) override
    {
        loop->UnRegisterChildExitedHandler(handler);
    }
    void Lock() override { loop->Lock(); }
    void UnLock() override { loop->UnLock(); }
    void SetExec(UIoExec* exec, void* context) override { loop->SetExec(exec, context); }
    void SetExecLocked(UIoExec* exec, void* context) override { loop->SetExecLocked(exec, context); }
    void CancelSetExec(UIoExec* exec) override { loop->CancelSetExec(exec); }
    void Shutdown() override { loop->Shutdown(); }
    void ShutdownTimeout() override { loop->ShutdownTimeout(); }
    void ShutdownComplete(IShutdownHandler* handler) override { loop->ShutdownComplete(handler); }

    IIoMux* const loop;
    // Set by a test step before a connect so that the listener's next accept finds the loop full.
    bool full = false;
};

// Lowers the process's descriptor limit to what is open now, until destroyed.
class NoMoreDescriptors {
public:
    NoMoreDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        // dup returns the lowest free descriptor number, and using it as the soft limit leaves no
        // room for another descriptor. For example, with 0 to 9 open, dup gives 10 and the limit
        // becomes 10.
        int lowestFree = dup(0);
        close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Restores the saved limit so that later steps and tests can open descriptors again.
    ~NoMoreDescriptors() { setrlimit(RLIMIT_NOFILE, &saved); }

private:
    rlimit saved;
};

class SocketListenerTest : public SocketTest {
protected:
    void SetUp() override
    {
        SocketTest::SetUp();
        provider.reset(CreateLocalSocketProvider());
        // Only sockets created on this wrapper see the switchable limit; the fixture's own loop is
        // still what runs.
        limited = std::make_unique<LimitedLoop>(iomux);
    }
    void TearDown() override
    {
        // Client descriptors are closed only after the users, player and loop are gone.
        SocketTest::TearDown();
        for (int fd : clients) close(fd);
    }
    RecordingUser& Listener()
    {
        RecordingUser& server = User("s");
        // The listener is created on the wrapping loop, not on the fixture's, so its accepts
        // consult LimitedLoop::CanAcceptFD.
        server.socket = provider->CreateSocket(limited.get(), &server, &log, false, nullptr);
        return server;
    }
    Step StartListening(RecordingUser& server)
    {
        // The step completes once the shared trace holds any event while boundPort is still zero;
        // it does not wait for the listen itself.
        return {[&server, this] {
                    server.socket->Bind(Path("server").c_str(), 0);
                    server.socket->Listen();
                },
                [&server] { return server.boundPort == 0 && !server.trace.empty(); }};
    }
    int Client()
    {
        clients.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        return clients.back();
    }

    std::unique_ptr<ISocketProvider> provider;
    std::unique_ptr<LimitedLoop> limited;
    std::vector<int> clients;
};

TEST_F(SocketListenerTest, AtTheLoopsLimitAConnectionIsClosedAndTheNextAccepted)
{
    RecordingUser& server = Listener();
    int refused = Client(), welcome = Client();
    bool ok = Run({
        StartListening(server),
        {[&] {
             limited->full = true;
             raw::ConnectSocket(refused, Path("server"));
         },
         [&] { return raw::Closed(refused); }},
        {[&] {
             limited->full = false;
             raw::ConnectSocket(welcome, Path("server"));
         },
         [&] { return server.Accepted(0); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // One entry shows that the refused connection never reached SocketListenResult, which adds an
    // entry for each call.
    EXPECT_EQ(server.connections.size(), 1u);
    EXPECT_FALSE(raw::Closed(welcome));
    // The same log line is expected here as when the process itself ran out of descriptors.
    EXPECT_TRUE(capture.Contains("::DoAccept out of descriptors, connection closed"));
}

TEST_F(SocketListenerTest, AtTheProcesssLimitAConnectionIsClosedAndTheNextAccepted)
{
    RecordingUser& server = Listener();
    // Both clients are created before the limit is lowered, because NoMoreDescriptors lets no new
    // descriptor open, not even for them.
    int refused = Client(), welcome = Client();
    std::unique_ptr<NoMoreDescriptors> limit;
    bool ok = Run({
        StartListening(server),
        {[&] {
             // Lowered inside the step, just before connecting, so that only the listener's accept
             // of refused meets the limit.
             limit = std::make_unique<NoMoreDescriptors>();
             raw::ConnectSocket(refused, Path("server"));
         },
         [&] { return raw::Closed(refused); }},
        {[&] {
             // Restoring the limit before the second connect shows that the listener kept
             // accepting after the refusal.
             limit.reset();
             raw::ConnectSocket(welcome, Path("server"));
         },
         [&] { return server.Accepted(0); }},
    });
    // Restores the limit even when Run gave up before the step that resets it, and before
    // ASSERT_TRUE can return early.
    limit.reset();
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(server.connections.size(), 1u);
    EXPECT_TRUE(capture.Contains("::DoAccept out of descriptors, connection closed"));
}

}  // namespace

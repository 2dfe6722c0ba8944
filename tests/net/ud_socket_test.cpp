/*
 * Tests the Unix-domain socket that the local socket provider creates, from the socket user's
 * side. Each test opens RecordingUser objects, whose callbacks land in `trace` and in fields such
 * as `received` and `shutdownReason`, and drives them with a script for Run. A script is a list of
 * steps; each step pairs an action (or nullptr) with a condition that must come true, and
 * `failedStep` names the step that did not. The other end of a connection is often a plain system
 * socket from the `raw` helpers. Log output is checked through `capture`, and programming errors
 * are checked with death tests.
 */
#include "net/ud_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "socket_test_support.h"
#include "support/stderr_debug.h"

namespace {

class UDSocketTest : public SocketTest {
protected:
    void SetUp() override
    {
        SocketTest::SetUp();
        // Each test gets its own provider, and every socket a test opens comes from it.
        provider.reset(CreateLocalSocketProvider());
    }
    void TearDown() override
    {
        SocketTest::TearDown();
        // Raw descriptors handed to Keep are closed only after the base teardown. A test that
        // closes one itself must pop it from `fds`, as the peer-close test does, so that it is not
        // closed a second time here.
        for (int fd : fds) close(fd);
    }
    int Keep(int fd)
    {
        fds.push_back(fd);
        return fd;
    }
    // The first step of a script: `client` connects to a raw listener, and
    // `peer` becomes the raw side of the connection.
    Step ConnectToRaw(RecordingUser& client, int& peer)
    {
        // The listener is created when the step is built, before any action runs, so the client's
        // connect always finds it.
        int listener = Keep(raw::Listen(Path("raw")));
        return {[&client, this] { client.socket->Connect(Path("raw").c_str(), nullptr); },
                [&client, &peer, listener, this] {
                    // The condition is checked repeatedly. The `peer == -1` guard makes sure the
                    // connection is accepted and kept only once; later checks reuse it.
                    if (peer == -1 && (peer = raw::Accept(listener)) != -1) Keep(peer);
                    return peer != -1 && client.Heard("connect");
                }};
    }

    std::unique_ptr<ISocketProvider> provider;
    std::vector<int> fds;
};

TEST_F(UDSocketTest, ClientAndServerExchangeDataAndCloseInOrder)
{
    std::string path = Path("server");
    RecordingUser& server = Open(provider.get(), "s");
    RecordingUser& client = Open(provider.get(), "c");
    RecordingUser* accepted = nullptr;
    // Steps run in order, and a step's action starts only after the previous step's condition has
    // held. Here the receive buffers are therefore set only once both ends are connected.
    bool ok = Run({
        {[&] { server.socket->Bind(path.c_str(), 0); }, [&] { return server.Heard("bind:" + path + ":0"); }},
        {[&] {
             server.socket->Listen();
             client.socket->Connect(path.c_str(), "ignored");
             client.socket->Send("hello", 5);  // while connecting: queued
         },
         [&] { return client.Heard("connect") && server.Accepted(0) && client.Heard("send"); }},
        {[&] {
             accepted = server.connections[0];
             // Both receives are posted before "world!" is sent, so each side's data has a buffer
             // waiting when it arrives.
             accepted->ReceiveAll();
             client.ReceiveAll();
             accepted->socket->Send("world!", 6);
         },
         [&] { return accepted->received == "hello" && client.received == "world!"; }},
        {[&] { client.socket->Shutdown(); },
         [&] { return client.shutdownReason == 0 && accepted->shutdownReason == 1; }},
        {[&] { server.socket->Shutdown(); }, [&] { return server.shutdownReason == 0; }},
    });
    // Every script is checked with ASSERT: once Run fails, the later expectations would only
    // repeat the failure.
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(server.Heard("listen::0"));
    // The receives pending at close come back to their owners before the shutdown.
    EXPECT_TRUE(client.Heard("canceled"));
    // The server name given to Connect still appears in the log, even though a Unix-domain address
    // does not use it.
    EXPECT_TRUE(capture.Contains("UDSocket(") && capture.Contains("::Connect address:" + path + " serverName:ignored"));
    EXPECT_TRUE(capture.Contains("::SocketShutdown reason:1"));
    struct stat file;
    // After the server socket shuts down, lstat fails because the path it bound no longer exists.
    EXPECT_EQ(lstat(path.c_str(), &file), -1) << "the listener removes its socket file";
}

TEST_F(UDSocketTest, NoCallbackComesFromInsideTheCallThatCausedIt)
{
    int peer = -1;
    RecordingUser& client = Open(provider.get(), "c");
    char buffer[8];
    RecordingUser& unconnectable = Open(provider.get(), "u");
    bool ok = Run({
        ConnectToRaw(client, peer),
        {[&] {
             raw::Write(peer, "data");
             // The trace size is compared across the calls. A Recv of zero bytes, a Send, and a
             // Connect that is refused at once all return with no callback yet; their answers
             // (recv:0, send, shutdown reason 3) come in a later turn.
             size_t before = trace.size();
             client.socket->Recv(buffer, 0, false);
             client.socket->Send("x", 1);
             unconnectable.socket->Connect(PathOfLength(108).c_str(), nullptr);
             EXPECT_EQ(trace.size(), before);
         },
         [&] { return client.Heard("recv:0") && client.Heard("send") && unconnectable.shutdownReason == 3; }},
        {[&] {
             size_t before = trace.size();
             // The same holds when a receive can be met at once from data already read, and for
             // Shutdown.
             client.socket->Recv(buffer, 4, false);  // the data is already waiting
             client.socket->Shutdown();
             EXPECT_EQ(trace.size(), before);
         },
         [&] { return client.shutdownReason == 0; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(client.Heard("recv:4"));
}

TEST_F(UDSocketTest, ReceiveWaitsForTheWholeLengthUnlessPartial)
{
    int peer = -1;
    RecordingUser& client = Open(provider.get(), "c");
    char buffer[4];
    std::vector<unsigned long> lengths;
    client.onRecv = [&](unsigned long length) { lengths.push_back(length); };
    bool ok = Run({
        ConnectToRaw(client, peer),
        {[&] {
             // With partial set to false, the 4-byte receive is not completed by "ab" alone. The
             // first step only waits until those two bytes have been taken in; onRecv has not been
             // called.
             client.socket->Recv(buffer, 4, false);
             raw::Write(peer, "ab");
         },
         [&] { return Unread(client.socket) == 0; }},
        {[&] { raw::Write(peer, "cd"); }, [&] { return lengths.size() == 1; }},
        {[&] {
             EXPECT_EQ(std::string(buffer, 4), "abcd");
             // With partial set to true, the 2 bytes "ef" complete the 4-byte receive, so the
             // lengths reported are 4 and then 2.
             client.socket->Recv(buffer, 4, true);
             raw::Write(peer, "ef");
         },
         [&] { return lengths.size() == 2; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(lengths, (std::vector<unsigned long>{4, 2}));
    EXPECT_EQ(std::string(buffer, 2), "ef");
}

TEST_F(UDSocketTest, PeerCloseWithPendingReceiveCancelsItThenShutsDown)
{
    int peer = -1;
    RecordingUser& client = Open(provider.get(), "c");
    char buffer[16];
    bool ok = Run({
        ConnectToRaw(client, peer),
        {[&] {
             client.socket->Recv(buffer, sizeof(buffer), false);
             close(peer);
             // The closed peer is removed from the kept descriptors, so that TearDown does not
             // close a number that may by then belong to something else.
             fds.pop_back();
         },
         [&] { return client.shutdownReason != -1; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(client.canceledBuffer, buffer);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "c:canceled");
    EXPECT_EQ(trace.back(), "c:shutdown:1");
}

TEST_F(UDSocketTest, LargeSendsToSlowReaderArriveInOrderBeforeTheShutdown)
{
    int peer = -1;
    RecordingUser& client = Open(provider.get(), "c");
    // 1 MiB followed by 100000 bytes is enough to fill the socket's kernel buffer against a reader
    // that takes only 16 KiB per check, so part of the data must wait in the socket's own queue.
    std::string first = Pattern(1 << 20, 1), second = Pattern(100000, 2);
    std::string got;
    bool eof = false;
    bool ok = Run(
        {
            ConnectToRaw(client, peer),
            {[&] {
                 client.socket->Send(first.data(), first.size());
                 client.socket->Send(second.data(), second.size());
                 client.socket->Shutdown();
                 // A Send after Shutdown is dropped. It produces no send result, which is why
                 // `sendResults` is 2.
                 client.socket->Send("ignored", 7);
                 // The caller's buffers are free as soon as Send returns.
                 first.assign(first.size(), 0);
                 second.assign(second.size(), 0);
             },
             [&] {
                 eof = !raw::Read(peer, got, 16384);  // a slow reader: 16 KiB a millisecond
                 return eof;
             }},
            {nullptr, [&] { return client.shutdownReason != -1; }},
        },
        20000);
    ASSERT_TRUE(ok) << failedStep;
    // The expected data is generated again, because `first` and `second` were zeroed after
    // sending; the comparison shows the queued bytes were copied.
    EXPECT_TRUE(got == Pattern(1 << 20, 1) + Pattern(100000, 2)) << "received " << got.size() << " bytes";
    EXPECT_EQ(client.sendResults, 2u);
    EXPECT_EQ(client.shutdownReason, 0);
    // The log line is written when a write to the socket could not take all the data at once.
    EXPECT_TRUE(capture.Contains("**** UDSocket::Send(): Could not send all data"));
}

TEST_F(UDSocketTest, DataSentWhileConnectingIsWrittenBeforeTheShutdown)
{
    // The listener is made before the client connects, but it is accepted only in the condition.
    // The send and the shutdown are therefore both issued while the client is still connecting.
    int listener = Keep(raw::Listen(Path("raw")));
    int peer = -1;
    std::string got;
    RecordingUser& client = Open(provider.get(), "c");
    bool ok = Run({
        {[&] {
             client.socket->Connect(Path("raw").c_str(), nullptr);
             client.socket->Send("early", 5);
             client.socket->Shutdown();
         },
         [&] {
             if (peer == -1 && (peer = raw::Accept(listener)) != -1) Keep(peer);
             // raw::Read returns false once the peer reaches end of file. The step ends only when
             // all of "early" has been read, the connection has closed, and the client has
             // reported its shutdown.
             return peer != -1 && !raw::Read(peer, got) && client.shutdownReason != -1;
         }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(got, "early");
    EXPECT_EQ(client.shutdownReason, 0);
}

TEST_F(UDSocketTest, ShutdownWaitingOnAStalledQueueClosesAsLost)
{
    int peer = -1;
    RecordingUser& client = Open(provider.get(), "c");
    std::string data = Pattern(1 << 20, 3);
    // The stall limit is a StreamSocket setting, reached by casting the ISocket. Nobody reads from
    // `peer`, so the 1 MiB queue stops moving; after 50 ms the shutdown gives up with reason 2,
    // and no send result is reported.
    static_cast<StreamSocket*>(client.socket)->SetShutdownStallLimit(50);
    bool ok = Run({
        ConnectToRaw(client, peer),
        {[&] {
             client.socket->Send(data.data(), data.size());
             client.socket->Shutdown();
         },
         [&] { return client.shutdownReason != -1; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(client.shutdownReason, 2);
    EXPECT_EQ(client.sendResults, 0u);
    EXPECT_TRUE(capture.Contains("::Shutdown ERROR: send queue made no progress for 50 ms, closing"));
}

TEST_F(UDSocketTest, ConnectFailuresGiveTheirReasons)
{
    // Each case pairs a path with the shutdown reason its Connect is expected to give.
    struct Case {
        char const* name;
        std::string path;
        int reason;
    } const cases[] = {
        {"no file", Path("missing"), 5},
        {"no listener", Path("stale"), 6},
        {"108 bytes", PathOfLength(108), 3},
        {"empty", "", 3},
    };
    // A socket file with no listener behind it makes the "stale" case: the file exists, but
    // nothing accepts on it.
    raw::StaleSocketFile(Path("stale"));
    // Users are opened in the order of `cases`, so `users[i]` in the check below belongs to
    // `cases[i]`.
    for (auto const& c : cases) Open(provider.get(), c.name).socket->Connect(c.path.c_str(), nullptr);
    // A script with one step and no action, which waits until every user has shut down.
    ASSERT_TRUE(Run({{nullptr, [&] {
                          for (RecordingUser* user : users)
                              if (user->shutdownReason == -1) return false;
                          return true;
                      }}}))
        << failedStep;
    for (size_t i = 0; i < users.size(); i++) EXPECT_EQ(users[i]->shutdownReason, cases[i].reason) << cases[i].name;
    EXPECT_TRUE(capture.Contains("::Connect given address too long (length = 108, but max = 107)"));
    EXPECT_TRUE(capture.Contains("::Connect ERROR: empty address"));
}

TEST_F(UDSocketTest, APathOf107BytesIsServedAnd108IsRefused)
{
    // A Unix-domain path holds 108 bytes including the terminating zero, so 107 characters is the
    // longest name that fits. The 108-character bind is refused with reason 3.
    std::string longest = PathOfLength(107);
    RecordingUser& server = Open(provider.get(), "s");
    RecordingUser& tooLong = Open(provider.get(), "t");
    RecordingUser& client = Open(provider.get(), "c");
    bool ok = Run({
        {[&] {
             server.socket->Bind(longest.c_str(), 0);
             server.socket->Listen();
             tooLong.socket->Bind(PathOfLength(108).c_str(), 0);
             client.socket->Connect(longest.c_str(), nullptr);
         },
         [&] { return client.Heard("connect") && tooLong.shutdownReason != -1; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(tooLong.shutdownReason, 3);
    EXPECT_TRUE(capture.Contains("::Bind given address too long (length = 108, but max = 107)"));
}

TEST_F(UDSocketTest, BindReplacesAStaleSocketFile)
{
    std::string path = Path("server");
    // The stale file is in place before Bind. Bind removes it with a warning and listens, instead
    // of failing.
    raw::StaleSocketFile(path);
    RecordingUser& server = Open(provider.get(), "s");
    RecordingUser& client = Open(provider.get(), "c");
    bool ok = Run({
        {[&] {
             server.socket->Bind(path.c_str(), 0);
             server.socket->Listen();
             client.socket->Connect(path.c_str(), nullptr);
         },
         [&] { return client.Heard("connect") && server.Accepted(0); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(capture.Contains("::Bind WARNING: unix domain socket " + path + " already exists"));
}

TEST_F(UDSocketTest, BindLeavesAFileThatIsNotASocket)
{
    std::string path = Path("data");
    // A regular file at the path makes Bind fail with reason 7. The file is left untouched, as the
    // content check shows.
    std::ofstream(path) << "keep me";
    RecordingUser& server = Open(provider.get(), "s");
    ASSERT_TRUE(Run({{[&] { server.socket->Bind(path.c_str(), 0); }, [&] { return server.shutdownReason != -1; }}}))
        << failedStep;
    EXPECT_EQ(server.shutdownReason, 7);
    std::string content;
    std::getline(std::ifstream(path), content);
    EXPECT_EQ(content, "keep me");
    EXPECT_TRUE(capture.Contains("::Bind ERROR: " + path + " exists and is not a socket"));
}

TEST_F(UDSocketTest, SocketFileGetsTheModeAskedForWhateverTheUmask)
{
    struct Case {
        char const* file;
        unsigned mode;  // 0: the default
        unsigned expected;
    } const cases[] = {{"default", 0, 0660}, {"owner", 0600, 0600}, {"wide", 0666, 0666}};
    // With the umask cleared, the modes seen come from the socket alone. Unless set, a socket file
    // gets 0660, and 0666 stays 0666.
    mode_t saved = umask(0);
    for (auto const& c : cases) {
        RecordingUser& server = Open(provider.get(), c.file);
        if (c.mode) server.socket->SetSocketFileMode(c.mode);
        server.socket->Bind(Path(c.file).c_str(), 0);
    }
    // Only the last case's bind is awaited.
    bool ok = Run({{nullptr, [&] { return users.back()->Heard("bind:" + Path(cases[2].file) + ":0"); }}});
    // The umask is restored before the ASSERT, because a failing ASSERT returns at once and would
    // leave it at 0 for the tests that follow.
    umask(saved);
    ASSERT_TRUE(ok) << failedStep;
    for (auto const& c : cases) {
        struct stat file;
        ASSERT_EQ(lstat(Path(c.file).c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, c.expected) << c.file;
    }
}

TEST_F(UDSocketTest, CloseLeavesASocketFileThatAnotherServerPutInPlace)
{
    std::string path = Path("server");
    RecordingUser& first = Open(provider.get(), "first");
    RecordingUser& second = Open(provider.get(), "second");
    bool ok = Run({
        {[&] { first.socket->Bind(path.c_str(), 0); }, [&] { return first.Heard("bind:" + path + ":0"); }},
        {[&] { second.socket->Bind(path.c_str(), 0); }, [&] { return second.Heard("bind:" + path + ":0"); }},
        {[&] { first.socket->Shutdown(); }, [&] { return first.shutdownReason == 0; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    struct stat file;
    // The second bind replaced the first one's socket file. When the first server shuts down, it
    // does not remove the file, because the file now belongs to the second server.
    EXPECT_EQ(lstat(path.c_str(), &file), 0);
}

TEST_F(UDSocketTest, HexdumpsFollowTheLogFlagAndCanBeTurnedOff)
{
    int peer = -1;
    RecordingUser& client = Open(provider.get(), "c");
    char buffer[4];
    int receives = 0;
    client.onRecv = [&](unsigned long) { receives++; };
    bool ok = Run({
        ConnectToRaw(client, peer),
        {[&] {
             client.socket->Send("secret", 6);
             client.socket->Recv(buffer, 4, false);
             raw::Write(peer, "1234");
         },
         [&] { return client.sendResults == 1 && receives == 1; }},
        {[&] {
             // `capture.dumped` gathers the bytes that are hexdumped in both directions: the 6
             // bytes sent and the 4 received. After SetHexdump(false), the second exchange adds
             // nothing.
             EXPECT_EQ(capture.dumped, "secret1234");
             client.socket->SetHexdump(false);
             client.socket->Send("secret", 6);
             client.socket->Recv(buffer, 4, false);
             raw::Write(peer, "5678");
         },
         [&] { return client.sendResults == 2 && receives == 2; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(capture.dumped, "secret1234");
}

TEST_F(UDSocketTest, AShutDownSocketConnectsAgain)
{
    std::string path = Path("server");
    int listener = Keep(raw::Listen(path));
    RecordingUser& client = Open(provider.get(), "c");
    int accepted = 0;
    bool ok = Run({
        {[&] { client.socket->Connect(path.c_str(), nullptr); }, [&] { return client.Heard("connect"); }},
        {[&] { client.socket->Shutdown(); }, [&] { return client.shutdownReason == 0; }},
        {[&] { client.socket->Connect(path.c_str(), nullptr); },
         [&] {
             // All pending connections are accepted on each check. Both the first connection and
             // the one made after the shutdown count, so `accepted` reaches 2.
             for (int fd; (fd = raw::Accept(listener)) != -1; accepted++) Keep(fd);
             return accepted == 2 && trace.back() == "c:connect";
         }},
    });
    ASSERT_TRUE(ok) << failedStep;
}

TEST(UDSocketMisuse, ProgrammingErrorsAreFatal)
{
    struct Case {
        char const* message;
        std::function<void(ISocket*)> misuse;
    } const cases[] = {
        {"ERROR: UDSocket::Recv called with NULL pointer to buffer", [](ISocket* s) { s->Recv(nullptr, 1, true); }},
        {"ERROR: UDSocket::Recv called with an already set receive buffer",
         [](ISocket* s) {
             static char buffer[1];
             s->Recv(buffer, 1, true);
             s->Recv(buffer, 1, true);
         }},
        {"UDSocket::Send called for socket that is neither connecting nor connected", [](ISocket* s) { s->Send("x", 1); }},
        {"UDSocket::Listen socketStatus need to be SST_BIND_DONE!", [](ISocket* s) { s->Listen(); }},
        {"UDSocket::Accept called, but socket is not initialized as server", [](ISocket* s) { s->Accept(nullptr); }},
        {"UpgradeToTLSSocket\\(\\) only allowed for TLSSocketProviders!", nullptr},
    };
    for (auto const& c : cases) {
        // Each misuse runs in a separate death-test child with its own iomux, log and provider,
        // and its message is matched as a regular expression against stderr. That is why the
        // parentheses in the TLS case are escaped.
        EXPECT_DEATH(
            {
                LogToStderr();
                IIoMux* iomux = IIoMux::Create(true, 0);
                TestLog log;
                std::vector<std::string> trace;
                RecordingUser user(trace, "u");
                std::unique_ptr<ISocketProvider> provider(CreateLocalSocketProvider());
                ISocket* socket = provider->CreateSocket(iomux, &user, &log, false, nullptr);
                if (c.misuse) c.misuse(socket);
                else provider->UpgradeToTLSSocket(socket, iomux, &user, &log, false, nullptr);
            },
            c.message);
    }
}

}  // namespace

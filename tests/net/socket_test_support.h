#pragma once
// What the socket tests share: an event loop driven through a script of steps,
// a log that keeps lines and hex-dumped bytes, socket users that record what they hear,
// raw peers made with plain system calls, and a temporary folder of its own
// for socket files.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/socket.h"
#include "net/stream_socket.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "support/capture_debug.h"
#include "support/step_player.h"

class TestLog : public IInstanceLog {
public:
    TestLog() { logFlags = LOG_LOCAL_SOCKET | LOG_TCP; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "net"; }
};

// Appends "<name>:<event>" to a shared trace: connect, bind:<address>:<port>,
// listen:<address>:<port>, accepted, send, recv:<bytes>, canceled,
// shutdown:<reason>. A listener's user accepts every connection into a new
// RecordingUser of its own ("<name>.<n>") unless onListen is set.
class RecordingUser : public USocket {
public:
    RecordingUser(std::vector<std::string>& trace, std::string name) : trace(trace), name(std::move(name)) {}
    ~RecordingUser() override;

    void SocketConnectComplete(ISocket* socket) override;
    void SocketBindResult(ISocket* socket, char const* localAddress, unsigned short localPort) override;
    void SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort) override;
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    bool Heard(std::string const& event) const;
    // Whether the n-th connection of this listener's user was accepted.
    bool Accepted(size_t n) const { return connections.size() > n && connections[n]->socket; }
    // Receives partially into `received` until the socket ends.
    void ReceiveAll();

    std::vector<std::string>& trace;
    std::string name;
    ISocket* socket = nullptr;  // owned; set by the test or by SocketAcceptComplete
    std::vector<RecordingUser*> connections;  // owned; accepted by this listener's user
    unsigned short boundPort = 0;
    std::string remoteAddress;
    std::string received;
    void* canceledBuffer = nullptr;
    int shutdownReason = -1;
    unsigned sendResults = 0;
    std::function<void()> onListen;
    std::function<void(unsigned long)> onRecv;

private:
    void Record(std::string const& event);
    bool receivingAll = false;
    char buffer[65536];
};

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the steps in order within the loop, which runs once per test. False
    // (with the index of the step) when the deadline passed first.
    bool Run(std::vector<Step> steps, unsigned deadlineMs = 10000);
    // A user the fixture owns (deleted with its socket at the end).
    RecordingUser& User(std::string const& name);
    // A socket of `provider` for a new user.
    RecordingUser& Open(ISocketProvider* provider, std::string const& name, bool ipv6 = false);
    std::string Path(std::string const& file) const { return folder + "/" + file; }
    // A path of exactly `length` bytes in the folder.
    std::string PathOfLength(size_t length) const;

    CaptureDebug capture;
    TestLog log;
    IIoMux* iomux = nullptr;
    std::string folder;
    std::vector<std::string> trace;
    std::vector<RecordingUser*> users;
    std::string failedStep;

private:
    StepPlayer* player = nullptr;
};

// Plain blocking-free system calls on the peer side, failing the test on error.
namespace raw {
int Listen(std::string const& path);
int ListenTcp(bool ipv6, unsigned short* port);
int Connect(std::string const& path);
void ConnectSocket(int fd, std::string const& path);
int ConnectTcp(bool ipv6, unsigned short port);
// -1 while nothing is waiting.
int Accept(int listener);
void Write(int fd, std::string const& data);
// Appends what is there; false once the peer closed.
bool Read(int fd, std::string& into, size_t most = 65536);
bool Closed(int fd);
// A bound socket file whose server is gone.
void StaleSocketFile(std::string const& path);
}  // namespace raw

std::string Pattern(size_t length, unsigned seed);
// Bytes the system holds for the socket that it has not read yet.
int Unread(ISocket* socket);

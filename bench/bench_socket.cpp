// Local-socket throughput: 64 KiB messages from one UDSocket to another on
// one event loop, against a blocking send/recv pair on the same kind of
// socket doing the same work in a plain loop. One iteration moves one message
// from the sender to the receiver.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/socket.h"
#include "ratio_reporter.h"
#include "runtime/debug.h"
#include "runtime/instance_log.h"
#include "runtime/iomux.h"

namespace {

constexpr unsigned long messageSize = 64 * 1024;

// This supplies the application name and domain the sockets log under; all three sockets share the
// one instance.
class QuietLog : public IInstanceLog {
public:
    char const* GetAppName() const override { return "bench"; }
    char const* GetAppDomain() const override { return "socket"; }
};

// Sends the next message as soon as the previous one was accepted by the
// system; receives whole messages and counts them as benchmark iterations.
class Transfer : public USocket {
public:
    // path is moved into the member, so the body must use this->path; the parameter may be empty
    // after the move.
    Transfer(IIoMux* iomux, benchmark::State& state, std::string path)
        : iomux(iomux), state(state), path(std::move(path)), message(messageSize, 'm'), buffer(messageSize)
    {
        // All three sockets report to this object; the listener binds and listens before the
        // sender connects to the same path.
        provider.reset(CreateLocalSocketProvider());
        listener = provider->CreateSocket(iomux, this, &log, false, nullptr);
        sender = provider->CreateSocket(iomux, this, &log, false, nullptr);
        listener->Bind(this->path.c_str(), 0);
        listener->Listen();
        sender->Connect(this->path.c_str(), nullptr);
    }
    // receiver stays null when no connection was accepted, and delete accepts a null pointer.
    ~Transfer() override
    {
        delete receiver;
        delete sender;
        delete listener;
    }

    void SocketListenResult(ISocket* socket, char const*, unsigned short) override { socket->Accept(this); }
    void SocketAcceptComplete(ISocket* socket) override
    {
        receiver = socket;
        // The first receive is posted before the first send, so the receiver is already waiting
        // when data arrives; this KeepRunning call begins the first iteration.
        receiver->Recv(buffer.data(), messageSize, false);
        if (state.KeepRunning()) sender->Send(message.data(), messageSize);
    }
    void SocketSendResult(ISocket*) override
    {
        // Each accepted send starts the next one at once, so the sender keeps the connection busy
        // until Stop.
        if (!stopping) sender->Send(message.data(), messageSize);
    }
    void SocketRecvResult(ISocket* socket, void*, unsigned long) override
    {
        // Each completed receive counts as one iteration; the byte count it reports is not
        // checked.
        if (!stopping && state.KeepRunning()) {
            socket->Recv(buffer.data(), messageSize, false);
            return;
        }
        // The stopping check means a receive that completes during shutdown does not call Stop a
        // second time.
        if (!stopping) Stop();
    }
    void SocketRecvCanceled(ISocket*, void*) override {}
    void SocketShutdown(ISocket*, shutdownreason_t) override
    {
        // closed counts shutdown reports, and the third one ends Run in BM_UDSocket.
        if (++closed == 3) iomux->Shutdown();
    }

private:
    void Stop()
    {
        // stopping is set before the shutdowns, so callbacks that arrive during them neither send
        // nor receive again.
        stopping = true;
        receiver->Shutdown();
        sender->Shutdown();
        listener->Shutdown();
    }

    IIoMux* const iomux;
    benchmark::State& state;
    std::string const path;
    QuietLog log;
    std::unique_ptr<ISocketProvider> provider;
    ISocket* listener = nullptr;
    ISocket* sender = nullptr;
    ISocket* receiver = nullptr;
    std::string const message;
    std::vector<char> buffer;
    bool stopping = false;
    int closed = 0;
};

std::string SocketPath()
{
    char folder[] = "/tmp/bench-socket-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory; the socket file s
    // goes inside it.
    if (!mkdtemp(folder)) abort();
    return std::string(folder) + "/s";
}

void BM_UDSocket(benchmark::State& state)
{
    std::string path = SocketPath();
    IIoMux* iomux = IIoMux::Create(true, 0);
    {
        Transfer transfer(iomux, state, path);
        iomux->Run();
    }
    delete iomux;
    // This removes the temporary directory, which is everything in path before the last slash.
    rmdir(path.substr(0, path.rfind('/')).c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(messageSize));
}

void BM_BlockingSocketPair(benchmark::State& state)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == -1) abort();
    std::string message(messageSize, 'm');
    std::vector<char> buffer(messageSize);
    for (auto _ : state) {
        // The 64 KiB send must go out whole, or the run aborts.
        if (send(pair[0], message.data(), messageSize, 0) != ssize_t(messageSize)) abort();
        // A stream socket may deliver the message in pieces, so receiving continues until all
        // 65536 bytes have arrived; a result of zero or less means the peer closed or an error
        // occurred.
        for (unsigned long received = 0; received < messageSize;) {
            ssize_t got = recv(pair[1], buffer.data() + received, messageSize - received, 0);
            if (got <= 0) abort();
            received += (unsigned long)got;
        }
    }
    close(pair[0]);
    close(pair[1]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(messageSize));
}

BENCHMARK(BM_BlockingSocketPair);
BENCHMARK(BM_UDSocket);

}  // namespace

int main(int argc, char** argv)
{
    debug->SetLogging(false);  // the loop's shutdown lines would mix with the table
    return RunBenchmarksWithRatios(argc, argv, {{"BM_UDSocket", "BM_BlockingSocketPair"}});
}

#pragma once
// The app manager's side of the link, inside the test: listens on a socket
// file in a temporary folder of its own, accepts one service, records every
// message it receives as its JSON text and sends what the test tells it. The
// framing is written here by hand, independently of the service's, so that
// both sides cannot share one mistake.

#include <functional>
#include <string>
#include <vector>

#include "net/socket.h"
#include "runtime/instance_log.h"

class IIoMux;

class ManagerPeer : public USocket, public IInstanceLog {
public:
    ManagerPeer(IIoMux* iomux, ISocketProvider* provider);
    ~ManagerPeer() override;

    // The socket file to give the service as "manager=".
    std::string const& Path() const { return path; }
    // One frame with `json` as its body.
    void Send(std::string const& json);
    // Bytes as they stand (a header of the test's choosing, say).
    void SendRaw(std::string const& bytes);
    // Closes the connection to the service.
    void Close();

    // The "mt" of a received text ("" when it has none).
    static std::string Mt(std::string const& text);
    // `json` behind its 4-byte big-endian length.
    static std::string Frame(std::string const& json);

    // Every message received, in order.
    std::vector<std::string> received;
    // Called after each message is recorded, with its text.
    std::function<void(std::string const& text)> onMessage;
    // The service's connection was accepted, and later closed.
    bool accepted = false;
    bool closed = false;
    // After "AppServiceCloseComplete" close the connection, as a manager does.
    bool closeOnComplete = true;

    void SocketListenResult(ISocket* socket, char const* remoteAddress, unsigned short remotePort) override;
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    char const* GetAppName() const override { return "peer"; }
    char const* GetAppDomain() const override { return "test"; }

private:
    IIoMux* const iomux;
    std::string folder;
    std::string path;
    ISocket* listener = nullptr;
    ISocket* connection = nullptr;
    unsigned char header[4];
    std::vector<char> body;
};

#pragma once
// Local (Unix-domain stream) sockets. The address of Connect and Bind is a
// path of at most 107 bytes; the port of Bind is not used.

#include <sys/types.h>

#include "net/stream_socket.h"

class UDSocket : public StreamSocket {
public:
    // Owner and group may connect; others may not.
    static constexpr unsigned defaultFileMode = 0660;

    UDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log);
    ~UDSocket() override;

    void SetSocketFileMode(unsigned mode) override;

private:
    int CreateDescriptor() override;
    shutdownreason_t ConnectTo(char const* path) override;
    shutdownreason_t BindTo(char const* path, unsigned short port, bool reuseAddress) override;
    StreamSocket* NewConnection(USocket* user) override;
    void BoundAddress(char* address, unsigned size, unsigned short* port) override;
    void Closed() override;

    bool FitsAddress(char const* path, char const* operation, struct sockaddr_un* address);
    bool RemoveStaleFile(char const* path);
    void LogChmodFailed();
    void RemoveSocketFile();

    unsigned fileMode = defaultFileMode;
    // The socket file this socket created, removed again at close while it is
    // still the same file.
    char boundPath[108] = {};
    dev_t boundDevice = 0;
    ino_t boundInode = 0;
};

class UDSocketProvider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog* log) override;
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool flag, ISocketContext* context) override;

protected:
    ISocket* NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;
};

#pragma once
// TCP sockets over IPv4 or IPv6, the family fixed at creation. Connect takes a
// numeric "a.b.c.d:port" or "[v6]:port" (names are resolved beforehand);
// Bind takes a bare numeric address (null or empty: any) and a port (0: any,
// read back from the bind result).

#include "net/stream_socket.h"

class TCPSocket : public StreamSocket {
public:
    TCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool ipv6);

    // Opens the descriptor at creation; a failure ends the socket by SocketShutdown.
    void Open() { OpenSocket(); }
    void SetQoS(qostraffictype_t type) override;

private:
    int CreateDescriptor() override;
    shutdownreason_t ConnectTo(char const* address) override;
    shutdownreason_t BindTo(char const* address, unsigned short port, bool reuseAddress) override;
    StreamSocket* NewConnection(USocket* user) override;
    void BoundAddress(char* address, unsigned size, unsigned short* port) override;

    bool SetOption(int level, int option, int value);

    bool const ipv6;
};

class TCPSocketProvider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog* log) override;
    // `ipv6` chooses the family.
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool ipv6, ISocketContext* context) override;

protected:
    ISocket* NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;
};

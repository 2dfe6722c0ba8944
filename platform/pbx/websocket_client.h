#pragma once
// A websocket client on the project's sockets: connects over TCP to a
// "ws://HOST:PORT/PATH" URL (a numeric address, or localhost), performs the
// HTTP upgrade and checks the server's Sec-WebSocket-Accept, then exchanges
// text messages. Frames it sends are masked, as RFC 6455 asks of clients;
// pings are answered, and a close frame from the server is answered and ends
// the connection.
//
// Life: Connect; WebsocketClientOpen once the upgrade is accepted; messages;
// WebsocketClientClosed, the last call, after which the user may delete the
// client (not from inside a call of the client).

#include <cstddef>
#include <string>

#include "net/socket.h"
#include "platform/pbx/websocket_client_reader.h"

class IIoMux;
class IInstanceLog;
class WebsocketClient;

class UWebsocketClient {
public:
    virtual ~UWebsocketClient() {}
    // The server accepted the upgrade: messages may be sent.
    virtual void WebsocketClientOpen(WebsocketClient* client) = 0;
    // One whole text message, borrowed for the call.
    virtual void WebsocketClientMessage(WebsocketClient* client, std::string const& text) = 0;
    // The connection ended; `why` says how (borrowed for the call).
    virtual void WebsocketClientClosed(WebsocketClient* client, char const* why) = 0;
};

class WebsocketClient : public USocket {
public:
    // The providers and the user outlive the client.
    WebsocketClient(IIoMux* iomux, ISocketProvider* tcp, UWebsocketClient* user, IInstanceLog* log);
    ~WebsocketClient() override;

    // Splits a "ws://HOST:PORT/PATH" URL into the socket address and the path.
    static bool ParseUrl(char const* url, std::string& address, std::string& host, std::string& path, bool& ipv6);

    // False for a URL that ParseUrl does not take; otherwise the connection
    // ends with WebsocketClientOpen or WebsocketClientClosed.
    bool Connect(char const* url);
    // One text message; nothing before the open or after the close began.
    void SendText(std::string const& text);
    // A close frame, then the end of the connection.
    void Close();

    // ---- USocket ----
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, unsigned long length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

private:
    enum State { IDLE, CONNECTING, UPGRADING, OPEN, CLOSING, CLOSED };

    void Receive();
    bool Upgraded();
    void Frames();
    void SendFrame(websocket_opcode_t opcode, std::string const& payload);
    void End(char const* why);

    IIoMux* const iomux;
    ISocketProvider* const tcp;
    UWebsocketClient* const user;
    IInstanceLog* const log;
    ISocket* socket = nullptr;
    State state = IDLE;
    std::string host;
    std::string path;
    std::string key;  // Sec-WebSocket-Key of the upgrade
    std::string input;
    char buffer[16384];
    WebsocketClientReader reader;
    std::string why;  // the first reason the connection is ending
};

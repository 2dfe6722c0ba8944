#pragma once
// The handler of a websocket: whole messages in both directions, one receive at
// a time, a count of unconfirmed sends, and a close that waits for them. The
// handler ends when the web server reports the websocket closed
// (WS_WEBSOCKET_CLOSE_COMPLETE) or the link goes away; either way its user
// hears WebsocketCloseComplete last, and later messages for the connection id
// find no handler.

#include "webserver/webserver_message_handler.h"
#include "webserver/websocket.h"

class WebserverWebsocketHandler : public WebserverMessageHandler, public IWebsocket {
public:
    WebserverWebsocketHandler(IInstanceLog* log, WebserverMessage* sender, uint32_t connectionId,
                              unsigned char* message, unsigned messageSize);
    void SetUser(UWebsocket* websocketUser);
    // Sends the accept; the user hears WebsocketAcceptComplete when the
    // web server has completed the handshake.
    void AcceptComplete() override;
    void* DataBuffer(unsigned type, uint32_t generalPurpose, unsigned size) override;
    bool HandleMessage(unsigned type, uint32_t generalPurpose, unsigned char* data, unsigned size) override;
    void WebserverPluginWillClose(wsp_close_reason_t reason) override;

    char const* GetHost() override;
    char const* GetPath() override;
    bool IsSysClientAuthenticated() override;
    bool IsLocalHost() override;
    bool IsEncryptedConnection() override;
    void Send(void const* data, size_t len, bool text) override;
    void Recv(void* buffer, size_t len) override;
    void Close() override;

private:
    void* UserRecvBuffer(size_t len) override;
    void UserRecvCanceled(void* buffer) override;
    void UserCloseComplete() override;
    void HandleRecvResult(unsigned flags, unsigned size);
    void HandleSendResult();
    bool HandleCloseComplete(unsigned char const* data, unsigned size);
    void SendClose();

    UWebsocket* user = nullptr;
    ws_close_reason_t closeReason = WS_CLOSE_NORMAL;
};

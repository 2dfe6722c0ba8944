/*
 * Connects a passthrough request to its UWebserverPassthrough user: each result of the inherited
 * body handler (send done, data received, receive buffer wanted, receive canceled, close done) is
 * forwarded to the user. SetUser must run first, as the forwards call through user unchecked.
 */
#include "webserver/webserver_passthrough_handler.h"

void WebserverPassthroughHandler::SetUser(UWebserverPassthrough* passthroughUser)
{
    user = passthroughUser;
    userSet = true;
}

void WebserverPassthroughHandler::AcceptComplete() { user->WebserverPassthroughRequestAcceptComplete(this); }

bool WebserverPassthroughHandler::IsEncryptedConnection() { return ConnectionFlags() & WS_CONNECTION_ENCRYPTED; }

void WebserverPassthroughHandler::UserSendResult() { user->WebserverPassthroughSendResult(this); }

void WebserverPassthroughHandler::UserRecvResult(void* buffer, size_t len)
{
    user->WebserverPassthroughRecvResult(this, buffer, len);
}

// The user supplies the buffer for len incoming bytes; unlike the other forwards, this one does
// not pass the handler.
void* WebserverPassthroughHandler::UserRecvBuffer(size_t len) { return user->WebserverPassthroughRecvBuffer(len); }

void WebserverPassthroughHandler::UserRecvCanceled(void* buffer)
{
    user->WebserverPassthroughRecvCanceled(this, buffer);
}

void WebserverPassthroughHandler::UserCloseComplete() { user->WebserverPassthroughCloseComplete(this); }

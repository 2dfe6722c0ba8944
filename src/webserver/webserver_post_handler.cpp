/*
 * Connects a POST request's handler to its user: each hook that the body and transfer layers call
 * (send result, received data, a needed receive buffer, a canceled receive, the close) is passed
 * on to the UWebserverPost given to SetUser, with this handler as the request.
 */
#include "webserver/webserver_post_handler.h"

void WebserverPostHandler::SetUser(UWebserverPost* postUser)
{
    user = postUser;
    // Every forwarding method below calls through user without a check, so SetUser has to come
    // before any of them.
    userSet = true;
}

void WebserverPostHandler::AcceptComplete() { user->WebserverPostRequestAcceptComplete(this); }

void WebserverPostHandler::SetTransferInfo(unsigned type, uint32_t size, unsigned flags, char const* etag)
{
    // A later call returns here with no effect, so the response's type, size, flags and entity tag
    // stay as first given.
    if (transferGiven) return;  // the first call counts
    transferGiven = true;
    SetTransfer("WebserverPostHandler", type, size, flags, etag);
}

void WebserverPostHandler::ForceDownloadResponse(char const* fileName) { ForceDownload(fileName); }

void WebserverPostHandler::UserSendResult() { user->WebserverPostSendResult(this); }

void WebserverPostHandler::UserRecvResult(void* buffer, size_t len)
{
    user->WebserverPostRecvResult(this, buffer, len);
}

void* WebserverPostHandler::UserRecvBuffer(size_t len) { return user->WebserverPostRecvBuffer(len); }

void WebserverPostHandler::UserRecvCanceled(void* buffer) { user->WebserverPostRecvCanceled(this, buffer); }

void WebserverPostHandler::UserCloseComplete() { user->WebserverPostCloseComplete(this); }

/*
 * Binds each WebDAV request handler to its user interface. SetUser stores the user and marks it as
 * set, AcceptComplete hands the accepted request over, and the private hooks that the handler
 * layers call forward send results, received data, receive buffers, canceled receives and the
 * close to the matching user method, with the handler as the request. PUT, PROPFIND, PROPPATCH and
 * LOCK forward all of these. MOVE, MKCOL, COPY, DELETE and UNLOCK forward only send results and
 * the close, as no receive hooks are overridden for them here.
 */
#include "webserver/webserver_webdav_handler.h"

void WebserverPutHandler::SetUser(UWebserverPut* putUser)
{
    user = putUser;
    // Each hook below calls through user without a check, so SetUser has to come before the
    // handler's first hook.
    userSet = true;
}

void WebserverPutHandler::AcceptComplete() { user->WebserverPutRequestAcceptComplete(this); }

void WebserverPutHandler::UserSendResult() { user->WebserverPutSendResult(this); }

void WebserverPutHandler::UserRecvResult(void* buffer, size_t len) { user->WebserverPutRecvResult(this, buffer, len); }

// The user supplies the buffer for the next part of the request body, and its return value is
// passed back to the handler unchanged.
void* WebserverPutHandler::UserRecvBuffer(size_t len) { return user->WebserverPutRecvBuffer(len); }

// A canceled receive returns to the user the buffer that the user itself supplied.
void WebserverPutHandler::UserRecvCanceled(void* buffer) { user->WebserverPutRecvCanceled(this, buffer); }

void WebserverPutHandler::UserCloseComplete() { user->WebserverPutCloseComplete(this); }

void WebserverPropfindHandler::SetUser(UWebserverPropfind* propfindUser)
{
    user = propfindUser;
    userSet = true;
}

void WebserverPropfindHandler::AcceptComplete() { user->WebserverPropfindRequestAcceptComplete(this); }

void WebserverPropfindHandler::UserSendResult() { user->WebserverPropfindSendResult(this); }

void WebserverPropfindHandler::UserRecvResult(void* buffer, size_t len)
{
    user->WebserverPropfindRecvResult(this, buffer, len);
}

void* WebserverPropfindHandler::UserRecvBuffer(size_t len) { return user->WebserverPropfindRecvBuffer(len); }

void WebserverPropfindHandler::UserRecvCanceled(void* buffer) { user->WebserverPropfindRecvCanceled(this, buffer); }

void WebserverPropfindHandler::UserCloseComplete() { user->WebserverPropfindCloseComplete(this); }

void WebserverProppatchHandler::SetUser(UWebserverProppatch* proppatchUser)
{
    user = proppatchUser;
    userSet = true;
}

void WebserverProppatchHandler::AcceptComplete() { user->WebserverProppatchRequestAcceptComplete(this); }

void WebserverProppatchHandler::UserSendResult() { user->WebserverProppatchSendResult(this); }

// PROPPATCH forwards received body data with the buffer and length exactly as the handler got
// them.
void WebserverProppatchHandler::UserRecvResult(void* buffer, size_t len)
{
    user->WebserverProppatchRecvResult(this, buffer, len);
}

void* WebserverProppatchHandler::UserRecvBuffer(size_t len) { return user->WebserverProppatchRecvBuffer(len); }

void WebserverProppatchHandler::UserRecvCanceled(void* buffer) { user->WebserverProppatchRecvCanceled(this, buffer); }

void WebserverProppatchHandler::UserCloseComplete() { user->WebserverProppatchCloseComplete(this); }

void WebserverLockHandler::SetUser(UWebserverLock* lockUser)
{
    user = lockUser;
    userSet = true;
}

void WebserverLockHandler::AcceptComplete() { user->WebserverLockRequestAcceptComplete(this); }

void WebserverLockHandler::UserSendResult() { user->WebserverLockSendResult(this); }

void WebserverLockHandler::UserRecvResult(void* buffer, size_t len)
{
    user->WebserverLockRecvResult(this, buffer, len);
}

void* WebserverLockHandler::UserRecvBuffer(size_t len) { return user->WebserverLockRecvBuffer(len); }

void WebserverLockHandler::UserRecvCanceled(void* buffer) { user->WebserverLockRecvCanceled(this, buffer); }

void WebserverLockHandler::UserCloseComplete() { user->WebserverLockCloseComplete(this); }

// A second SetUser simply replaces the user for all later hooks.
void WebserverMoveHandler::SetUser(UWebserverMove* moveUser)
{
    user = moveUser;
    userSet = true;
}

void WebserverMoveHandler::AcceptComplete() { user->WebserverMoveRequestAcceptComplete(this); }

void WebserverMoveHandler::UserSendResult() { user->WebserverMoveSendResult(this); }

// MOVE has no receive hooks of its own here: after AcceptComplete its user only hears of send
// results and the close.
void WebserverMoveHandler::UserCloseComplete() { user->WebserverMoveCloseComplete(this); }

void WebserverMkColHandler::SetUser(UWebserverMkCol* mkcolUser)
{
    user = mkcolUser;
    userSet = true;
}

void WebserverMkColHandler::AcceptComplete() { user->WebserverMkColRequestAcceptComplete(this); }

void WebserverMkColHandler::UserSendResult() { user->WebserverMkColSendResult(this); }

void WebserverMkColHandler::UserCloseComplete() { user->WebserverMkColCloseComplete(this); }

void WebserverCopyHandler::SetUser(UWebserverCopy* copyUser)
{
    user = copyUser;
    userSet = true;
}

void WebserverCopyHandler::AcceptComplete() { user->WebserverCopyRequestAcceptComplete(this); }

void WebserverCopyHandler::UserSendResult() { user->WebserverCopySendResult(this); }

void WebserverCopyHandler::UserCloseComplete() { user->WebserverCopyCloseComplete(this); }

void WebserverDeleteHandler::SetUser(UWebserverDelete* delUser)
{
    user = delUser;
    userSet = true;
}

void WebserverDeleteHandler::AcceptComplete() { user->WebserverDeleteRequestAcceptComplete(this); }

void WebserverDeleteHandler::UserSendResult() { user->WebserverDeleteSendResult(this); }

// DELETE, like MKCOL and COPY, reports only send results and the close to its user.
void WebserverDeleteHandler::UserCloseComplete() { user->WebserverDeleteCloseComplete(this); }

void WebserverUnlockHandler::SetUser(UWebserverUnlock* unlockUser)
{
    user = unlockUser;
    userSet = true;
}

void WebserverUnlockHandler::AcceptComplete() { user->WebserverUnlockRequestAcceptComplete(this); }

void WebserverUnlockHandler::UserSendResult() { user->WebserverUnlockSendResult(this); }

// The close completion goes to the user with this handler, as it does for every other WebDAV type
// in this file.
void WebserverUnlockHandler::UserCloseComplete() { user->WebserverUnlockCloseComplete(this); }

/*
 * Each handler class stacks layers from the request interface upward, with WebserverWebdavHandler
 * on top. That top layer stores the user pointer and turns the hooks called by the layers below
 * into calls through the member pointers of a WebdavCalls table. The table is a template argument
 * bound by reference, so each request type gets its own class at compile time and no table is
 * looked up at run time. WebserverWebdavBodyHandler adds the three receive hooks above that.
 * SetUser has to come before any event, since every forward calls through user.
 */
#pragma once
// The handlers of the WebDAV requests: PUT, PROPFIND, PROPPATCH and LOCK carry a
// body to read; MOVE, MKCOL, COPY, DELETE and UNLOCK do not. Each answers with a
// result code (WebserverWebdavMessageHandler). They differ only in the names of
// their user's callbacks, which each request type lists once in a table of
// WebdavCalls; its handler passes the events on by that table.

#include "webserver/webdav.h"
#include "webserver/webserver_request_handler.h"

// The callbacks of the user U of a request I.
template <class I, class U>
struct WebdavCalls {
    // Pointers to members of U, filled in this order by the tables below; every forward passes the
    // handler itself, converted to I*, as the first argument.
    void (U::*accepted)(I*);
    void (U::*sent)(I*);
    void (U::*closed)(I*);
    // Only for requests with a body.
    void (U::*received)(I*, void*, size_t) = nullptr;
    // Takes no I*: the user is asked for a buffer for len bytes with no request to go by.
    void* (U::*buffer)(size_t) = nullptr;
    // Hands a buffer back to the user together with the request.
    void (U::*canceled)(I*, void*) = nullptr;
};

// The handler of request I on the layers Base, passing the events on to its user.
template <class Base, class I, class U, WebdavCalls<I, U> const& calls>
class WebserverWebdavHandler : public Base {
public:
    using Base::Base;
    // Also raises userSet in the base layers, besides storing the user that every forward calls
    // through.
    void SetUser(U* newUser)
    {
        user = newUser;
        this->userSet = true;
    }
    void AcceptComplete() override { (user->*calls.accepted)(this); }

protected:
    // Protected so that WebserverWebdavBodyHandler can reach it through this->user.
    U* user = nullptr;

private:
    // Private overrides: the base layers call them through their virtual hooks, and the user hears
    // them under the names in the table.
    void UserSendResult() override { (user->*calls.sent)(this); }
    void UserCloseComplete() override { (user->*calls.closed)(this); }
};

// The same for a request whose body the user reads.
template <class Base, class I, class U, WebdavCalls<I, U> const& calls>
class WebserverWebdavBodyHandler : public WebserverWebdavHandler<Base, I, U, calls> {
public:
    using WebserverWebdavHandler<Base, I, U, calls>::WebserverWebdavHandler;

private:
    // user sits in a dependent base class, so it must be reached through this->, or name lookup
    // inside the template would not find it.
    void UserRecvResult(void* buffer, size_t len) override { (this->user->*calls.received)(this, buffer, len); }
    void* UserRecvBuffer(size_t len) override { return (this->user->*calls.buffer)(len); }
    void UserRecvCanceled(void* buffer) override { (this->user->*calls.canceled)(this, buffer); }
};

// The tables, by request type.
namespace webdav_calls {
// Each table is an inline constexpr variable with static storage, which is what lets it serve as a
// reference template argument; aggregate order is accepted, sent, closed, received, buffer,
// canceled.
inline constexpr WebdavCalls<IWebserverPut, UWebserverPut> put{&UWebserverPut::WebserverPutRequestAcceptComplete,
                                                               &UWebserverPut::WebserverPutSendResult,
                                                               &UWebserverPut::WebserverPutCloseComplete,
                                                               &UWebserverPut::WebserverPutRecvResult,
                                                               &UWebserverPut::WebserverPutRecvBuffer,
                                                               &UWebserverPut::WebserverPutRecvCanceled};
inline constexpr WebdavCalls<IWebserverPropfind, UWebserverPropfind> propfind{
    &UWebserverPropfind::WebserverPropfindRequestAcceptComplete,
    &UWebserverPropfind::WebserverPropfindSendResult,
    &UWebserverPropfind::WebserverPropfindCloseComplete,
    &UWebserverPropfind::WebserverPropfindRecvResult,
    &UWebserverPropfind::WebserverPropfindRecvBuffer,
    &UWebserverPropfind::WebserverPropfindRecvCanceled};
inline constexpr WebdavCalls<IWebserverProppatch, UWebserverProppatch> proppatch{
    &UWebserverProppatch::WebserverProppatchRequestAcceptComplete,
    &UWebserverProppatch::WebserverProppatchSendResult,
    &UWebserverProppatch::WebserverProppatchCloseComplete,
    &UWebserverProppatch::WebserverProppatchRecvResult,
    &UWebserverProppatch::WebserverProppatchRecvBuffer,
    &UWebserverProppatch::WebserverProppatchRecvCanceled};
inline constexpr WebdavCalls<IWebserverLock, UWebserverLock> lock{&UWebserverLock::WebserverLockRequestAcceptComplete,
                                                                  &UWebserverLock::WebserverLockSendResult,
                                                                  &UWebserverLock::WebserverLockCloseComplete,
                                                                  &UWebserverLock::WebserverLockRecvResult,
                                                                  &UWebserverLock::WebserverLockRecvBuffer,
                                                                  &UWebserverLock::WebserverLockRecvCanceled};
// Tables for requests without a body give only the first three entries and leave the receive
// pointers null; they are paired only with WebserverWebdavHandler, which never calls those
// pointers.
inline constexpr WebdavCalls<IWebserverMove, UWebserverMove> move{&UWebserverMove::WebserverMoveRequestAcceptComplete,
                                                                  &UWebserverMove::WebserverMoveSendResult,
                                                                  &UWebserverMove::WebserverMoveCloseComplete};
inline constexpr WebdavCalls<IWebserverMkCol, UWebserverMkCol> mkCol{
    &UWebserverMkCol::WebserverMkColRequestAcceptComplete, &UWebserverMkCol::WebserverMkColSendResult,
    &UWebserverMkCol::WebserverMkColCloseComplete};
inline constexpr WebdavCalls<IWebserverCopy, UWebserverCopy> copy{&UWebserverCopy::WebserverCopyRequestAcceptComplete,
                                                                  &UWebserverCopy::WebserverCopySendResult,
                                                                  &UWebserverCopy::WebserverCopyCloseComplete};
// Named del because delete is a C++ keyword.
inline constexpr WebdavCalls<IWebserverDelete, UWebserverDelete> del{
    &UWebserverDelete::WebserverDeleteRequestAcceptComplete, &UWebserverDelete::WebserverDeleteSendResult,
    &UWebserverDelete::WebserverDeleteCloseComplete};
inline constexpr WebdavCalls<IWebserverUnlock, UWebserverUnlock> unlock{
    &UWebserverUnlock::WebserverUnlockRequestAcceptComplete, &UWebserverUnlock::WebserverUnlockSendResult,
    &UWebserverUnlock::WebserverUnlockCloseComplete};
}  // namespace webdav_calls

// PUT and PROPFIND stack WebserverBodySizeHandler between the body layer and the message layer;
// PROPPATCH and LOCK below read a body without it.
class WebserverPutHandler
    : public WebserverWebdavBodyHandler<
          WebserverWebdavMessageHandler<WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPut>>>, IWebserverPut,
          UWebserverPut, webdav_calls::put> {
public:
    using WebserverWebdavBodyHandler::WebserverWebdavBodyHandler;
};

class WebserverPropfindHandler
    : public WebserverWebdavBodyHandler<
          WebserverWebdavMessageHandler<WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPropfind>>>,
          IWebserverPropfind, UWebserverPropfind, webdav_calls::propfind> {
public:
    using WebserverWebdavBodyHandler::WebserverWebdavBodyHandler;
};

class WebserverProppatchHandler
    : public WebserverWebdavBodyHandler<WebserverWebdavMessageHandler<WebserverBodyHandler<IWebserverProppatch>>,
                                        IWebserverProppatch, UWebserverProppatch, webdav_calls::proppatch> {
public:
    using WebserverWebdavBodyHandler::WebserverWebdavBodyHandler;
};

class WebserverLockHandler
    : public WebserverWebdavBodyHandler<WebserverWebdavMessageHandler<WebserverBodyHandler<IWebserverLock>>,
                                        IWebserverLock, UWebserverLock, webdav_calls::lock> {
public:
    using WebserverWebdavBodyHandler::WebserverWebdavBodyHandler;
};

// MOVE and MKCOL add WebserverWebdavLocationHandler above the message layer; COPY, DELETE and
// UNLOCK below put the message layer directly over the transfer layer.
class WebserverMoveHandler
    : public WebserverWebdavHandler<
          WebserverWebdavLocationHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverMove>>>,
          IWebserverMove, UWebserverMove, webdav_calls::move> {
public:
    using WebserverWebdavHandler::WebserverWebdavHandler;
};

class WebserverMkColHandler
    : public WebserverWebdavHandler<
          WebserverWebdavLocationHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverMkCol>>>,
          IWebserverMkCol, UWebserverMkCol, webdav_calls::mkCol> {
public:
    using WebserverWebdavHandler::WebserverWebdavHandler;
};

class WebserverCopyHandler
    : public WebserverWebdavHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverCopy>>,
                                    IWebserverCopy, UWebserverCopy, webdav_calls::copy> {
public:
    using WebserverWebdavHandler::WebserverWebdavHandler;
};

class WebserverDeleteHandler
    : public WebserverWebdavHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverDelete>>,
                                    IWebserverDelete, UWebserverDelete, webdav_calls::del> {
public:
    using WebserverWebdavHandler::WebserverWebdavHandler;
};

class WebserverUnlockHandler
    : public WebserverWebdavHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverUnlock>>,
                                    IWebserverUnlock, UWebserverUnlock, webdav_calls::unlock> {
public:
    using WebserverWebdavHandler::WebserverWebdavHandler;
};

/*
 * Declares, for each WebDAV method, the callback class its user implements (U...) and the
 * interface the web server link hands that user (I...). Each interface is built by multiple
 * inheritance from the shared request bases. PUT and PROPFIND add body reading and the body size,
 * PROPPATCH and LOCK add body reading only, and the bodiless methods have only the transfer's
 * Send. All of them take SetResultCode, and MOVE and MKCOL also take SetLocation. Callbacks with a
 * default (SendResult, RecvBuffer) may be left alone, while the pure ones must be implemented.
 */
#pragma once
// The WebDAV requests (PUT, PROPFIND, PROPPATCH, LOCK with a body to read;
// MOVE, MKCOL, COPY, DELETE, UNLOCK without) as their users see them (see
// request.h for the life cycle). Each answers with a result code.

#include <cstdint>
#include <cstdlib>

#include "webserver/request.h"

// These forward declarations let each callback class name its interface before the interfaces are
// defined further down.
class IWebserverPut;
class IWebserverPropfind;
class IWebserverProppatch;
class IWebserverLock;
class IWebserverMove;
class IWebserverMkCol;
class IWebserverCopy;
class IWebserverDelete;
class IWebserverUnlock;

// ---- requests with a body; the callbacks are those of UWebserverPost ----

class UWebserverPut {
public:
    virtual ~UWebserverPut() {}
    virtual void WebserverPutRequestAcceptComplete(IWebserverPut* put) = 0;
    // The default ignores send confirmations, so a user that does not pace its sends need not
    // override it.
    virtual void WebserverPutSendResult(IWebserverPut* put) { (void)put; }
    virtual void WebserverPutRecvResult(IWebserverPut* put, void* buffer, size_t len) = 0;
    // The default allocates exactly the size asked for with malloc. A user keeping it gets malloc
    // memory back through RecvResult or RecvCanceled and releases it with free.
    virtual void* WebserverPutRecvBuffer(size_t len) { return malloc(len); }
    // This is pure because a body request must always be ready to take back the buffer of an
    // outstanding receive. That buffer may be null when the user passed none to Recv and none was
    // allocated yet.
    virtual void WebserverPutRecvCanceled(IWebserverPut* put, void* buffer) = 0;
    virtual void WebserverPutCloseComplete(IWebserverPut* put) = 0;
};

// PROPFIND, PROPPATCH and LOCK users get the same six callbacks as PUT, each passed its own
// interface type.
class UWebserverPropfind {
public:
    virtual ~UWebserverPropfind() {}
    virtual void WebserverPropfindRequestAcceptComplete(IWebserverPropfind* propfind) = 0;
    virtual void WebserverPropfindSendResult(IWebserverPropfind* propfind) { (void)propfind; }
    virtual void WebserverPropfindRecvResult(IWebserverPropfind* propfind, void* buffer, size_t len) = 0;
    virtual void* WebserverPropfindRecvBuffer(size_t len) { return malloc(len); }
    virtual void WebserverPropfindRecvCanceled(IWebserverPropfind* propfind, void* buffer) = 0;
    virtual void WebserverPropfindCloseComplete(IWebserverPropfind* propfind) = 0;
};

class UWebserverProppatch {
public:
    virtual ~UWebserverProppatch() {}
    virtual void WebserverProppatchRequestAcceptComplete(IWebserverProppatch* proppatch) = 0;
    virtual void WebserverProppatchSendResult(IWebserverProppatch* proppatch) { (void)proppatch; }
    virtual void WebserverProppatchRecvResult(IWebserverProppatch* proppatch, void* buffer, size_t len) = 0;
    virtual void* WebserverProppatchRecvBuffer(size_t len) { return malloc(len); }
    virtual void WebserverProppatchRecvCanceled(IWebserverProppatch* proppatch, void* buffer) = 0;
    virtual void WebserverProppatchCloseComplete(IWebserverProppatch* proppatch) = 0;
};

class UWebserverLock {
public:
    virtual ~UWebserverLock() {}
    virtual void WebserverLockRequestAcceptComplete(IWebserverLock* lock) = 0;
    virtual void WebserverLockSendResult(IWebserverLock* lock) { (void)lock; }
    virtual void WebserverLockRecvResult(IWebserverLock* lock, void* buffer, size_t len) = 0;
    virtual void* WebserverLockRecvBuffer(size_t len) { return malloc(len); }
    virtual void WebserverLockRecvCanceled(IWebserverLock* lock, void* buffer) = 0;
    virtual void WebserverLockCloseComplete(IWebserverLock* lock) = 0;
};

// The answer of a WebDAV request: `result` becomes the status, `size` the body
// size (WS_TRANSFER_SIZE_OPEN when open).
class IWebserverWebdavResult {
public:
    virtual void SetResultCode(ws_webdav_result_t result, uint32_t size) = 0;

protected:
    // The destructor is protected and not virtual, so a user cannot delete an interface through
    // this base or any other.
    ~IWebserverWebdavResult() {}
};

// Only PUT and PROPFIND can ask for the body size and whether the body is chunked. PROPPATCH and
// LOCK below cannot.
class IWebserverPut : public IWebserverBody, public IWebserverBodySize, public IWebserverWebdavResult {
protected:
    ~IWebserverPut() {}
};

class IWebserverPropfind : public IWebserverBody, public IWebserverBodySize, public IWebserverWebdavResult {
protected:
    ~IWebserverPropfind() {}
};

class IWebserverProppatch : public IWebserverBody, public IWebserverWebdavResult {
protected:
    ~IWebserverProppatch() {}
};

class IWebserverLock : public IWebserverBody, public IWebserverWebdavResult {
protected:
    ~IWebserverLock() {}
};

// ---- requests without a body ----

class UWebserverMove {
public:
    // Bodiless requests have no receive callbacks: their users see only acceptance, send
    // confirmations and the end.
    virtual ~UWebserverMove() {}
    virtual void WebserverMoveRequestAcceptComplete(IWebserverMove* move) = 0;
    virtual void WebserverMoveSendResult(IWebserverMove* move) { (void)move; }
    virtual void WebserverMoveCloseComplete(IWebserverMove* move) = 0;
};

class UWebserverMkCol {
public:
    virtual ~UWebserverMkCol() {}
    virtual void WebserverMkColRequestAcceptComplete(IWebserverMkCol* mkcol) = 0;
    virtual void WebserverMkColSendResult(IWebserverMkCol* mkcol) { (void)mkcol; }
    virtual void WebserverMkColCloseComplete(IWebserverMkCol* mkcol) = 0;
};

class UWebserverCopy {
public:
    virtual ~UWebserverCopy() {}
    virtual void WebserverCopyRequestAcceptComplete(IWebserverCopy* copy) = 0;
    virtual void WebserverCopySendResult(IWebserverCopy* copy) { (void)copy; }
    virtual void WebserverCopyCloseComplete(IWebserverCopy* copy) = 0;
};

class UWebserverDelete {
public:
    virtual ~UWebserverDelete() {}
    virtual void WebserverDeleteRequestAcceptComplete(IWebserverDelete* del) = 0;
    virtual void WebserverDeleteSendResult(IWebserverDelete* del) { (void)del; }
    virtual void WebserverDeleteCloseComplete(IWebserverDelete* del) = 0;
};

class UWebserverUnlock {
public:
    virtual ~UWebserverUnlock() {}
    virtual void WebserverUnlockRequestAcceptComplete(IWebserverUnlock* unlock) = 0;
    virtual void WebserverUnlockSendResult(IWebserverUnlock* unlock) { (void)unlock; }
    virtual void WebserverUnlockCloseComplete(IWebserverUnlock* unlock) = 0;
};

// The location of the moved or created resource ("Location" header field).
class IWebserverWebdavLocation {
public:
    virtual void SetLocation(char const* location) = 0;

protected:
    ~IWebserverWebdavLocation() {}
};

// MOVE and MKCOL can also set a Location. COPY, DELETE and UNLOCK answer only with a result code
// and any body sent through Send.
class IWebserverMove : public IWebserverTransfer, public IWebserverWebdavResult, public IWebserverWebdavLocation {
protected:
    ~IWebserverMove() {}
};

class IWebserverMkCol : public IWebserverTransfer, public IWebserverWebdavResult, public IWebserverWebdavLocation {
protected:
    ~IWebserverMkCol() {}
};

class IWebserverCopy : public IWebserverTransfer, public IWebserverWebdavResult {
protected:
    ~IWebserverCopy() {}
};

class IWebserverDelete : public IWebserverTransfer, public IWebserverWebdavResult {
protected:
    ~IWebserverDelete() {}
};

class IWebserverUnlock : public IWebserverTransfer, public IWebserverWebdavResult {
protected:
    ~IWebserverUnlock() {}
};

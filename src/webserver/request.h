#pragma once
// What every HTTP request handed over the web server link offers its user.
// The interfaces of the request types (get.h, post.h, passthrough.h, webdav.h,
// options.h) extend these.
//
// Life of a request object (the user): accepted (its RequestAcceptComplete),
// then any sends and receives, then Close; the request ends with its
// CloseComplete, after which the interface is gone and the user frees itself.
// CloseComplete also comes without Close when the client or the link went away.
// Strings returned here live as long as the interface; strings passed in are
// copied.

#include <cstddef>

#include "webserver/webserver_wire.h"  // wsr_cancel_type_t

class IWebserverRequest {
public:
    // The path below the registered path, with its query.
    virtual char const* GetResourceName() = 0;
    // The registered path that matched (null when the web server gave none).
    virtual char const* GetRegisteredPathForRequest() = 0;
    // The first request header field of that name (compared without regard to
    // case), or null.
    virtual char const* GetHeaderFieldValue(char const* name) = 0;
    // A response header field; sent with the meta data before the first body bytes.
    virtual void SetHeaderField(char const* name, char const* value) = 0;
    // Ends the request with an error answer of that type; Close follows as usual.
    virtual void Cancel(wsr_cancel_type_t type) = 0;
    // Sends pending meta data, then finishes the request once every send is
    // confirmed. A second call does nothing.
    virtual void Close() = 0;

protected:
    ~IWebserverRequest() {}
};

// A request that answers with a body.
class IWebserverTransfer : public IWebserverRequest {
public:
    // At most WS_MAX_DATA_SIZE bytes, copied; answered by the user's SendResult.
    // Dropped once Close was called.
    virtual void Send(void const* data, size_t len) = 0;

protected:
    ~IWebserverTransfer() {}
};

// A request that carries a body to read.
class IWebserverBody : public IWebserverTransfer {
public:
    // Asks for up to `len` body bytes (1 to WS_MAX_DATA_SIZE), one receive at a
    // time. They land in `buffer`, or with a null buffer in one the user's
    // RecvBuffer gives; RecvResult hands them over (0 bytes: the body ended).
    // A receive still outstanding when the request ends comes back through
    // RecvCanceled.
    virtual void Recv(void* buffer, size_t len) = 0;

protected:
    ~IWebserverBody() {}
};

// The size of the body a request carries.
class IWebserverBodySize {
public:
    // The body size in bytes; 0 when it is chunked.
    virtual size_t GetDataSize() = 0;
    // The body comes chunked, its length open until it ends.
    virtual bool DataIsChunkEncoded() = 0;

protected:
    ~IWebserverBodySize() {}
};

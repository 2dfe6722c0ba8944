#pragma once
// A request on a passthrough path: the web server hands the request through
// without interpreting it (see request.h for the life cycle).

#include <cstdlib>

#include "webserver/request.h"

class IWebserverPassthrough;

class UWebserverPassthrough {
public:
    virtual ~UWebserverPassthrough() {}
    virtual void WebserverPassthroughRequestAcceptComplete(IWebserverPassthrough* passthrough) = 0;
    virtual void WebserverPassthroughSendResult(IWebserverPassthrough* passthrough) { (void)passthrough; }
    virtual void WebserverPassthroughRecvResult(IWebserverPassthrough* passthrough, void* buffer, size_t len) = 0;
    virtual void* WebserverPassthroughRecvBuffer(size_t len) { return malloc(len); }
    virtual void WebserverPassthroughRecvCanceled(IWebserverPassthrough* passthrough, void* buffer) = 0;
    virtual void WebserverPassthroughCloseComplete(IWebserverPassthrough* passthrough) = 0;
};

class IWebserverPassthrough : public IWebserverBody {
public:
    // The client came over TLS.
    virtual bool IsEncryptedConnection() = 0;

protected:
    ~IWebserverPassthrough() {}
};

#pragma once
// A POST request as its user sees it (see request.h for the life cycle).

#include <cstdint>
#include <cstdlib>

#include "webserver/request.h"

class IWebserverPost;

class UWebserverPost {
public:
    virtual ~UWebserverPost() {}
    virtual void WebserverPostRequestAcceptComplete(IWebserverPost* post) = 0;
    virtual void WebserverPostSendResult(IWebserverPost* post) { (void)post; }
    // `len` body bytes in `buffer`, which is the user's again (0: the body ended).
    virtual void WebserverPostRecvResult(IWebserverPost* post, void* buffer, size_t len) = 0;
    // A buffer of `len` bytes for a Recv without buffer; default malloc, the
    // user frees it with free().
    virtual void* WebserverPostRecvBuffer(size_t len) { return malloc(len); }
    virtual void WebserverPostRecvCanceled(IWebserverPost* post, void* buffer) = 0;
    // The last call; the user frees itself here.
    virtual void WebserverPostCloseComplete(IWebserverPost* post) = 0;
};

class IWebserverPost : public IWebserverBody, public IWebserverBodySize {
public:
    // As IWebserverGet::SetTransferInfo; only the first call counts.
    virtual void SetTransferInfo(unsigned type, uint32_t size, unsigned flags, char const* etag) = 0;
    virtual void ForceDownloadResponse(char const* fileName) = 0;

protected:
    ~IWebserverPost() {}
};

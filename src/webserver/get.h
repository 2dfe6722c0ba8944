#pragma once
// A GET request as its user sees it (see request.h for the life cycle).

#include <cstdint>

#include "webserver/http_range.h"
#include "webserver/request.h"

class IWebserverGet;

class UWebserverGet {
public:
    virtual ~UWebserverGet() {}
    virtual void WebserverGetRequestAcceptComplete(IWebserverGet* get) = 0;
    virtual void WebserverGetSendResult(IWebserverGet* get) { (void)get; }
    // The last call; the user frees itself here.
    virtual void WebserverGetCloseComplete(IWebserverGet* get) = 0;
};

class IWebserverGet : public IWebserverTransfer {
public:
    // The entity tag of If-None-Match, or null.
    virtual char const* GetETag() = 0;
    virtual unsigned GetRangeCount() = 0;
    // Range `idx` (below GetRangeCount()) as the web server read it.
    virtual HTTPRange GetRange(unsigned idx) = 0;
    // The response's type (wsr_type_t), size (WS_TRANSFER_SIZE_OPEN when open),
    // flags (wsr_flags_t) and entity tag (may be null). A later call replaces an
    // earlier one not yet sent.
    virtual void SetTransferInfo(unsigned type, uint32_t size, unsigned flags, char const* etag) = 0;
    // The one range the response carries (bytes first to last); once.
    virtual void SetTransferRange(uint32_t first, uint32_t last) = 0;
    // Makes the browser save the body as `fileName` (may be null).
    virtual void ForceDownloadResponse(char const* fileName) = 0;

protected:
    ~IWebserverGet() {}
};

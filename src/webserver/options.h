#pragma once
// An OPTIONS request as its user sees it (see request.h for the life cycle):
// the answer is an "Allow" header field and no body.

#include "webserver/request.h"

class IWebserverOptions;

class UWebserverOptions {
public:
    virtual ~UWebserverOptions() {}
    // Default: allows every request type up to DELETE and OPTIONS, then closes.
    virtual void WebserverOptionsRequestAcceptComplete(IWebserverOptions* options);
    // The last call; the user frees itself here.
    virtual void WebserverOptionsCloseComplete(IWebserverOptions* options) = 0;
};

class IWebserverOptions : public IWebserverRequest {
public:
    // Sets "Allow" from the ws_request_type_t bits, in the fixed order GET,
    // POST, PUT, PROPFIND, MOVE, COPY, MKCOL, DELETE, OPTIONS (the bits of LOCK,
    // UNLOCK and PROPPATCH add nothing).
    virtual void SetSupportedRequests(unsigned requests) = 0;

protected:
    ~IWebserverOptions() {}
};

#pragma once
// The answer to an OPTIONS request on any path of the app (a browser's CORS
// preflight before an upload): every request type in "Allow", any origin, and
// the request header "content-type".

#include "webserver/options.h"

class MessagesOptions : public UWebserverOptions {
public:
    void WebserverOptionsRequestAcceptComplete(IWebserverOptions* options) override;
    // Frees the object.
    void WebserverOptionsCloseComplete(IWebserverOptions* options) override;
};

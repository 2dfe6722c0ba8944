/*
 * Answers an OPTIONS request by building an "Allow" response field from a bit set of request
 * types. SetUser stores the UWebserverOptions user, and AcceptComplete hands this handler to it.
 * The UWebserverOptions reply shown here sets twelve request bits and closes. SetSupportedRequests
 * turns the bits into a comma list, in allowOrder's order.
 */
#include "webserver/webserver_options_handler.h"

#include <cstdio>

#include "runtime/instance_log.h"
#include "webserver/plugin.h"

namespace {

// The request types "Allow" can list, in the order it lists them.
struct AllowedMethod {
    unsigned bit;
    char const* method;
};
// Nine entries, so the LOCK, UNLOCK and PROPPATCH bits never reach Allow. With all nine set the
// list is 60 characters plus the terminator.
AllowedMethod const allowOrder[] = {
    {WS_REQUEST_GET, "GET"},           {WS_REQUEST_POST, "POST"},     {WS_REQUEST_PUT, "PUT"},
    {WS_REQUEST_PROPFIND, "PROPFIND"}, {WS_REQUEST_MOVE, "MOVE"},     {WS_REQUEST_COPY, "COPY"},
    {WS_REQUEST_MKCOL, "MKCOL"},       {WS_REQUEST_DELETE, "DELETE"}, {WS_REQUEST_OPTIONS, "OPTIONS"},
};

}  // namespace

void UWebserverOptions::WebserverOptionsRequestAcceptComplete(IWebserverOptions* options)
{
    // Twelve bits are set, but only the nine found in allowOrder are written into the field.
    options->SetSupportedRequests(WS_REQUEST_GET | WS_REQUEST_POST | WS_REQUEST_PUT | WS_REQUEST_PROPFIND |
                                  WS_REQUEST_MOVE | WS_REQUEST_COPY | WS_REQUEST_MKCOL | WS_REQUEST_DELETE |
                                  WS_REQUEST_OPTIONS | WS_REQUEST_LOCK | WS_REQUEST_UNLOCK | WS_REQUEST_PROPPATCH);
    options->Close();
}

void WebserverOptionsHandler::SetUser(UWebserverOptions* optionsUser)
{
    // Must be called before AcceptComplete, which calls through user without a null check.
    user = optionsUser;
    userSet = true;
}

void WebserverOptionsHandler::AcceptComplete() { user->WebserverOptionsRequestAcceptComplete(this); }

void WebserverOptionsHandler::SetSupportedRequests(unsigned requests)
{
    char allow[128] = "";  // every method listed fits
    char* p = allow;
    for (AllowedMethod const& m : allowOrder) {
        if (!(requests & m.bit)) continue;
        // snprintf returns the count written, so p moves to the new end; the separator is left out
        // only while p is still at the start. Example: GET|PUT gives "GET, PUT".
        p += snprintf(p, sizeof(allow) - size_t(p - allow), "%s%s", p == allow ? "" : ", ", m.method);
    }
    log->Log(
        LOG_WEBSERVER_REQUEST,
        "WebserverOptionsHandler(connection id: %u)::SetSupportedRequests() requestList: %u, supported requests: %s",
        ConnectionId(), requests, allow);
    AddResponseField("Allow", allow);
}

void WebserverOptionsHandler::UserCloseComplete() { user->WebserverOptionsCloseComplete(this); }

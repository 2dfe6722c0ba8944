/*
 * Default answers a path user gives when it overrides nothing, plus readable names for request
 * types and close reasons. Each default answers inside the call as the link requires: requests are
 * cancelled as not found, websockets are refused by accepting a null user, and a password request
 * gets no password.
 */
#include "webserver/plugin.h"

void UWebserverPlugin::WebserverPluginHttpListenResult(IWebserverPlugin* plugin, ws_request_type_t type,
                                                       char const* resourceName, char const* registeredPathForRequest,
                                                       size_t dataSize)
{
    (void)type, (void)resourceName, (void)registeredPathForRequest, (void)dataSize;
    // Answering inside the call meets the link's contract; leaving without an answer would hit its
    // assertion.
    plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}

void UWebserverPlugin::WebserverPluginPassthroughListenResult(IWebserverPlugin* plugin, char const* resourceName,
                                                              char const* registeredPathForRequest, size_t dataSize)
{
    (void)resourceName, (void)registeredPathForRequest, (void)dataSize;
    plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}

void UWebserverPlugin::WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, char const* path,
                                                            char const* registeredPathForRequest, char const* host)
{
    (void)path, (void)registeredPathForRequest, (void)host;
    // A null user is the link's way of refusing the websocket.
    plugin->WebsocketAccept(nullptr);
}

void UWebserverPlugin::WebserverPluginRequestUserPassword(IWebserverPlugin* plugin, uint32_t connectionId,
                                                          char const* user, char const* registeredPathForRequest)
{
    (void)registeredPathForRequest;
    // A null password is left out of the answer, which refuses the user.
    plugin->RequestUserPasswordResult(connectionId, user, nullptr);
}

char const* WsRequestTypeName(unsigned type)
{
    // Only a single exact flag value matches; a combination such as GET|POST (0x3) falls to the
    // default.
    switch (type) {
    case WS_REQUEST_GET: return "WS_REQUEST_GET";
    case WS_REQUEST_POST: return "WS_REQUEST_POST";
    case WS_REQUEST_PUT: return "WS_REQUEST_PUT";
    case WS_REQUEST_PASSTHROUGH: return "WS_REQUEST_PASSTHROUGH";
    case WS_REQUEST_PROPFIND: return "WS_REQUEST_PROPFIND";
    case WS_REQUEST_MOVE: return "WS_REQUEST_MOVE";
    case WS_REQUEST_COPY: return "WS_REQUEST_COPY";
    case WS_REQUEST_MKCOL: return "WS_REQUEST_MKCOL";
    case WS_REQUEST_DELETE: return "WS_REQUEST_DELETE";
    case WS_REQUEST_OPTIONS: return "WS_REQUEST_OPTIONS";
    case WS_REQUEST_LOCK: return "WS_REQUEST_LOCK";
    case WS_REQUEST_UNLOCK: return "WS_REQUEST_UNLOCK";
    case WS_REQUEST_PROPPATCH: return "WS_REQUEST_PROPPATCH";
    default: return "WS_REQUEST_UNKNOWN";
    }
}

char const* WspCloseReasonName(unsigned reason)
{
    // Indexed by the reason value, so the order must follow wsp_close_reason_t from 0 up.
    static char const* const names[] = {
        "WSP_NORMAL_CLOSE",           "WSP_REGISTER_PATH_INVALID",
        "WSP_WEBSOCKET_PATH_INVALID", "WSP_WEBSOCKET_PATH_ALREADY_LISTENING",
        "WSP_PATH_ALREADY_REGISTERD", "WSP_ADDRESS_INVALID",
        "WSP_CONNECTION_ERROR",
    };
    // With seven names, reason 6 gives "WSP_CONNECTION_ERROR" and 7 or more gives "WSP_UNKNOWN".
    return reason < sizeof(names) / sizeof(names[0]) ? names[reason] : "WSP_UNKNOWN";
}

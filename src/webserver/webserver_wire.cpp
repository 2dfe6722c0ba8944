/*
 * Turns wire numbers into names for log lines. Each enum has a table of names in numbering order,
 * indexed by the value minus the enum's first value, and Lookup returns the fallback string for
 * any index past the table's end. WsIsRequestMessage instead tests the two numeric ranges of
 * request message types. The tables must stay in step with the enums in webserver_wire.h, because
 * an entry inserted or dropped there shifts every later name by one.
 */
#include "webserver/webserver_wire.h"

namespace {

// Sized WSM_COUNT, so there is one slot for each message type from 0 to 31.
char const* const messageNames[WSM_COUNT] = {
    "WSM_NONE",
    "WSM_REGISTER",
    "WSM_REGISTER_RESULT",
    "WSM_REGISTER_PASSTHROUGH",
    "WSM_WEBSOCKET_LISTEN",
    "WSM_GET_REQUEST",
    "WSM_POST_REQUEST",
    "WSM_PUT_REQUEST",
    "WSM_PASSTHROUGH_REQUEST",
    "WSM_SEND",
    "WSM_SEND_RESULT",
    "WSM_SEND_META_DATA",
    "WSM_RECV",
    "WSM_RECV_RESULT",
    "WSM_SHUTDOWN",
    "WSM_SHUTDOWN_COMPLETE",
    "WSM_WEBSOCKET_LISTEN_RESULT",
    "WSM_WEBSOCKET_MESSAGE",
    "WSM_MESSAGE_HANDLER_CLOSED",
    "WSM_PROPFIND_REQUEST",
    "WSM_MOVE_REQUEST",
    "WSM_COPY_REQUEST",
    "WSM_MKCOL_REQUEST",
    "WSM_DELETE_REQUEST",
    "WSM_OPTIONS_REQUEST",
    "WSM_LOCK_REQUEST",
    "WSM_UNLOCK_REQUEST",
    "WSM_PROPPATCH_REQUEST",
    "WSM_SET_CERTIFICATE",
    "WSM_REQUEST_USER_PASSWORD",
    "WSM_REQUEST_USER_PASSWORD_RESULT",
    "WSM_SET_PLUGINS_WEB_ROOT",
};

// Indexed from WSP_RESPONSE_NO_TYPE (256): 263 gives index 7, WSP_RESPONSE_PNG.
char const* const typeNames[] = {
    "WSP_RESPONSE_NO_TYPE", "WSP_RESPONSE_BINARY",       "WSP_RESPONSE_JAVA",
    "WSP_RESPONSE_WAV",     "WSP_RESPONSE_OGG",          "WSP_RESPONSE_MP3",
    "WSP_RESPONSE_GIF",     "WSP_RESPONSE_PNG",          "WSP_RESPONSE_BMP",
    "WSP_RESPONSE_ICON",    "WSP_RESPONSE_TTF",          "WSP_RESPONSE_EOT",
    "WSP_RESPONSE_PDF",     "WSP_RESPONSE_TEXT",         "WSP_RESPONSE_XML",
    "WSP_RESPONSE_CSS",     "WSP_RESPONSE_JAVASCRIPT",   "WSP_RESPONSE_JSON",
    "WSP_RESPONSE_HTML",    "WSP_RESPONSE_SVG",          "WSP_RESPONSE_WOFF",
    "WSP_RESPONSE_G711",    "WSP_RESPONSE_G722",         "WSP_RESPONSE_G729",
    "WSP_RESPONSE_JPEG",    "WSP_RESPONSE_MP4",          "WSP_RESPONSE_WEBM",
    "WSP_RESPONSE_PEM",     "WSP_RESPONSE_MOBILECONFIG", "WSP_RESPONSE_CACHE_MANIFEST",
    "WSP_RESPONSE_OPUS",
};

char const* const internalTypeNames[] = {"WSP_INT_UNDEFINED", "WSP_INT_REDIRECT", "WSP_INT_UNCHANGED"};

// Indexed from WSP_CANCEL_NOT_FOUND (16): 20 gives index 4, WSP_CANCEL_STREAM.
char const* const cancelNames[] = {
    "WSP_CANCEL_NOT_FOUND", "WSP_CANCEL_BAD_REQUEST",   "WSP_CANCEL_UNAVAILABLE",    "WSP_CANCEL_MISSING_LENGTH",
    "WSP_CANCEL_STREAM",    "WSP_CANCEL_ACCESS_DENIED", "WSP_CANCEL_INTERNAL_ERROR",
};

// Indexed from WEBDAV_RESULT_OK (256): 262 gives index 6, WEBDAV_RESULT_CONFLICT.
char const* const webdavNames[] = {
    "WEBDAV_RESULT_OK",
    "WEBDAV_RESULT_CREATED",
    "WEBDAV_RESULT_NO_CONTENT",
    "WEBDAV_RESULT_MULTIPLE_STATUS",
    "WEBDAV_RESULT_FORBIDDEN",
    "WEBDAV_RESULT_METHOD_NOT_ALLOWED",
    "WEBDAV_RESULT_CONFLICT",
    "WEBDAV_RESULT_PRECONDITION_FAILED",
    "WEBDAV_RESULT_LOCKED",
    "WEBDAV_RESULT_BAD_GATEWAY",
    "WEBDAV_RESULT_INSUFFICIENT_STORAGE",
};

char const* const websocketNames[] = {
    "WS_WEBSOCKET_CONNECT_ACCEPT", "WS_WEBSOCKET_CONNECT_REJECT", "WS_WEBSOCKET_CONNECT_COMPLETE",
    "WS_WEBSOCKET_SEND",           "WS_WEBSOCKET_SEND_RESULT",    "WS_WEBSOCKET_RECV",
    "WS_WEBSOCKET_RECV_RESULT",    "WS_WEBSOCKET_CLOSE",          "WS_WEBSOCKET_CLOSE_COMPLETE",
};

// N is taken from the array's own size, so the bound check follows the table when entries are
// added.
template <unsigned N>
char const* Lookup(char const* const (&names)[N], unsigned index, char const* unknown)
{
    return index < N ? names[index] : unknown;
}

}  // namespace

char const* WsMessageName(unsigned type) { return Lookup(messageNames, type, "WSM_UNKNOWN"); }

bool WsIsRequestMessage(unsigned type)
{
    // Covers types 5 to 8 and 19 to 27, so WSM_OPTIONS_REQUEST (24) counts as a request too.
    return (type >= WSM_GET_REQUEST && type <= WSM_PASSTHROUGH_REQUEST) ||
           (type >= WSM_PROPFIND_REQUEST && type <= WSM_PROPPATCH_REQUEST);
}

char const* WsrTypeName(unsigned type)
{
    // Values below 256 use the table of the web server's own answers; values 3 to 255 fall past
    // its 3 entries and give WSP_UNKNOWN.
    if (type < WSP_RESPONSE_NO_TYPE) return Lookup(internalTypeNames, type, "WSP_UNKNOWN");
    return Lookup(typeNames, type - WSP_RESPONSE_NO_TYPE, "WSP_UNKNOWN");
}

char const* WsrCancelName(unsigned type)
{
    // Values below 16 are answered before subtracting, so the unsigned difference never wraps.
    return type < WSP_CANCEL_NOT_FOUND ? "WSP_CANCEL_UNKNOWN"
                                       : Lookup(cancelNames, type - WSP_CANCEL_NOT_FOUND, "WSP_CANCEL_UNKNOWN");
}

char const* WebdavResultName(unsigned result)
{
    return result < WEBDAV_RESULT_OK ? "WEBDAV_RESULT_UNKNOWN"
                                     : Lookup(webdavNames, result - WEBDAV_RESULT_OK, "WEBDAV_RESULT_UNKNOWN");
}

char const* WsWebsocketMessageName(unsigned type) { return Lookup(websocketNames, type, "WS_WEBSOCKET_UNKNOWN"); }

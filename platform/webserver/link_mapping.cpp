/*
 * Maps HTTP methods to link request messages with a switch. The app's response types, cancel types
 * and WebDAV results become HTTP values through three constant tables that are scanned linearly. A
 * value missing from a table gives null or 0, which callers read as "none".
 */
#include "platform/webserver/link_mapping.h"

#include <cstddef>

namespace {

struct TypeName {
    wsr_type_t type;
    char const* contentType;
};

// Response types that name no Content-Type are simply left out, so ContentTypeOf returns null for
// them.
TypeName const contentTypes[] = {
    {WSP_RESPONSE_BINARY, "application/octet-stream"},
    {WSP_RESPONSE_JAVA, "application/java-archive"},
    {WSP_RESPONSE_WAV, "audio/wav"},
    {WSP_RESPONSE_OGG, "audio/ogg"},
    {WSP_RESPONSE_MP3, "audio/mpeg"},
    {WSP_RESPONSE_GIF, "image/gif"},
    {WSP_RESPONSE_PNG, "image/png"},
    {WSP_RESPONSE_BMP, "image/bmp"},
    {WSP_RESPONSE_ICON, "image/x-icon"},
    {WSP_RESPONSE_TTF, "font/ttf"},
    {WSP_RESPONSE_EOT, "application/vnd.ms-fontobject"},
    {WSP_RESPONSE_PDF, "application/pdf"},
    {WSP_RESPONSE_TEXT, "text/plain; charset=utf-8"},
    {WSP_RESPONSE_XML, "text/xml; charset=utf-8"},
    {WSP_RESPONSE_CSS, "text/css; charset=utf-8"},
    {WSP_RESPONSE_JAVASCRIPT, "text/javascript; charset=utf-8"},
    {WSP_RESPONSE_JSON, "application/json"},
    {WSP_RESPONSE_HTML, "text/html; charset=utf-8"},
    {WSP_RESPONSE_SVG, "image/svg+xml"},
    {WSP_RESPONSE_WOFF, "font/woff"},
    {WSP_RESPONSE_G711, "audio/basic"},
    {WSP_RESPONSE_G722, "audio/G722"},
    {WSP_RESPONSE_G729, "audio/G729"},
    {WSP_RESPONSE_JPEG, "image/jpeg"},
    {WSP_RESPONSE_MP4, "video/mp4"},
    {WSP_RESPONSE_WEBM, "video/webm"},
    {WSP_RESPONSE_PEM, "application/x-pem-file"},
    {WSP_RESPONSE_MOBILECONFIG, "application/x-apple-aspen-config"},
    {WSP_RESPONSE_CACHE_MANIFEST, "text/cache-manifest; charset=utf-8"},
    {WSP_RESPONSE_OPUS, "audio/opus"},
};

struct CodeStatus {
    unsigned code;
    unsigned status;
};

// WSP_CANCEL_STREAM has no entry, so its lookup gives 0 rather than a status.
CodeStatus const cancelStatuses[] = {
    {WSP_CANCEL_NOT_FOUND, 404},    {WSP_CANCEL_BAD_REQUEST, 400},   {WSP_CANCEL_UNAVAILABLE, 503},
    {WSP_CANCEL_MISSING_LENGTH, 411}, {WSP_CANCEL_ACCESS_DENIED, 403}, {WSP_CANCEL_INTERNAL_ERROR, 500},
};

CodeStatus const webdavStatuses[] = {
    {WEBDAV_RESULT_OK, 200},
    {WEBDAV_RESULT_CREATED, 201},
    {WEBDAV_RESULT_NO_CONTENT, 204},
    {WEBDAV_RESULT_MULTIPLE_STATUS, 207},
    {WEBDAV_RESULT_FORBIDDEN, 403},
    {WEBDAV_RESULT_METHOD_NOT_ALLOWED, 405},
    {WEBDAV_RESULT_CONFLICT, 409},
    {WEBDAV_RESULT_PRECONDITION_FAILED, 412},
    {WEBDAV_RESULT_LOCKED, 423},
    {WEBDAV_RESULT_BAD_GATEWAY, 502},
    {WEBDAV_RESULT_INSUFFICIENT_STORAGE, 507},
};

// Returns the status of the first entry whose code matches, for example WSP_CANCEL_MISSING_LENGTH
// gives 411. It returns 0 when nothing matches, and no table holds 0 as a status, so 0 always
// means "not found".
template <size_t N> unsigned Lookup(CodeStatus const (&table)[N], unsigned code)
{
    for (auto const& entry : table)
        if (entry.code == code) return entry.status;
    return 0;
}

}  // namespace

ws_message_t RequestMessageOf(http_request_method_t method)
{
    switch (method) {
    case HTTP_METHOD_GET:
    // HEAD shares GET's message, so the message type alone does not tell an app which of the two
    // it got.
    case HTTP_METHOD_HEAD: return WSM_GET_REQUEST;
    case HTTP_METHOD_POST: return WSM_POST_REQUEST;
    case HTTP_METHOD_PUT: return WSM_PUT_REQUEST;
    case HTTP_METHOD_OPTIONS: return WSM_OPTIONS_REQUEST;
    case HTTP_METHOD_PROPFIND: return WSM_PROPFIND_REQUEST;
    case HTTP_METHOD_MKCOL: return WSM_MKCOL_REQUEST;
    case HTTP_METHOD_COPY: return WSM_COPY_REQUEST;
    case HTTP_METHOD_MOVE: return WSM_MOVE_REQUEST;
    case HTTP_METHOD_DELETE: return WSM_DELETE_REQUEST;
    case HTTP_METHOD_LOCK: return WSM_LOCK_REQUEST;
    case HTTP_METHOD_UNLOCK: return WSM_UNLOCK_REQUEST;
    case HTTP_METHOD_PROPPATCH: return WSM_PROPPATCH_REQUEST;
    // Any method without a case here, including enum values added later, gets no request message.
    default: return WSM_NONE;
    }
}

// Linear scan, first match wins. The table's wsr_type_t values are compared with the unsigned
// argument.
char const* ContentTypeOf(unsigned responseType)
{
    for (auto const& entry : contentTypes)
        if (entry.type == responseType) return entry.contentType;
    return nullptr;
}

unsigned CancelStatusOf(unsigned cancelType)
{
    return Lookup(cancelStatuses, cancelType);
}

unsigned WebdavStatusOf(unsigned result)
{
    return Lookup(webdavStatuses, result);
}

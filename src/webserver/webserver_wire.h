#pragma once
// The binary protocol between an app and the host web server, carried over one
// local stream socket. Both ends include this header: the app's plugin link and
// the stand-in web server. Every number that travels is named here once.
//
// Every message is a 12-byte header followed by `dataSize` bytes of data; all
// multi-byte numbers are big-endian:
//   offset 0, 4 bytes: connection id (a request or websocket, or a reserved id)
//   offset 4, 2 bytes: message type (ws_message_t)
//   offset 6, 4 bytes: general purpose (meaning depends on the type, below)
//   offset 10, 2 bytes: data size (at most WS_MAX_DATA_SIZE)

#include <cstdint>

constexpr unsigned WS_HEADER_SIZE = 12;
constexpr unsigned WS_MAX_DATA_SIZE = 65535;
// Longest path a registration or the web root may carry, in characters.
constexpr unsigned WS_MAX_PATH_LENGTH = 8192;

// Connection ids at and above 0xFFFFFF00 are never given to requests: the web
// server numbers its requests and websockets below them.
constexpr uint32_t WS_CONNECTION_ID_LINK = 0xFFFFFF00;         // registrations and the web root
constexpr uint32_t WS_CONNECTION_ID_CERTIFICATE = 0xFFFFFF01;  // the certificate transfer
inline bool WsConnectionIdReserved(uint32_t connectionId) { return connectionId >= WS_CONNECTION_ID_LINK; }

// General purpose per type:
// - request messages (WSM_GET_REQUEST ... WSM_PASSTHROUGH_REQUEST and
//   WSM_PROPFIND_REQUEST ... WSM_PROPPATCH_REQUEST): the size of the request
//   body in bytes, WS_BODY_SIZE_CHUNKED when the body's length is open;
// - WSM_REGISTER_RESULT: ws_register_result_t;
// - WSM_SEND_META_DATA: ws_meta_data_t, or a cancel type (wsr_cancel_type_t)
//   with no data, which ends the request with an error answer;
// - WSM_RECV: the most body bytes wanted (1 to WS_MAX_DATA_SIZE);
// - WSM_WEBSOCKET_MESSAGE: the websocket message type (ws_msg_websocket_t) in
//   the low 16 bits, flags (ws_websocket_flags_t) or, for WS_WEBSOCKET_RECV,
//   the most bytes wanted in the high 16 bits;
// - WSM_SET_CERTIFICATE: ws_certificate_part_t;
// - every other type: 0.
// The server ends every request with WSM_SHUTDOWN_COMPLETE: in answer to the
// app's WSM_MESSAGE_HANDLER_CLOSED (which follows a cancel too), or when the
// client went away.
enum ws_message_t : uint16_t {
    WSM_NONE = 0,
    WSM_REGISTER = 1,              // app: register an HTTP path (extended header)
    WSM_REGISTER_RESULT = 2,       // server: answers the oldest registration not yet answered
    WSM_REGISTER_PASSTHROUGH = 3,  // app: register a passthrough path (extended header)
    WSM_WEBSOCKET_LISTEN = 4,      // app: register a websocket path (extended header)
    WSM_GET_REQUEST = 5,           // server: requests, each with an extended header
    WSM_POST_REQUEST = 6,
    WSM_PUT_REQUEST = 7,
    WSM_PASSTHROUGH_REQUEST = 8,
    WSM_SEND = 9,             // app: response body bytes
    WSM_SEND_RESULT = 10,     // server: one WSM_SEND was taken
    WSM_SEND_META_DATA = 11,  // app: response meta data (extended header), or a cancel
    WSM_RECV = 12,            // app: asks for request body bytes
    WSM_RECV_RESULT = 13,     // server: request body bytes; no data marks the end of the body
    WSM_SHUTDOWN = 14,
    WSM_SHUTDOWN_COMPLETE = 15,        // server: the request is over; its id is free again
    WSM_WEBSOCKET_LISTEN_RESULT = 16,  // server: a websocket for a registered path (extended header)
    WSM_WEBSOCKET_MESSAGE = 17,        // both: a websocket operation
    WSM_MESSAGE_HANDLER_CLOSED = 18,   // app: finished with this request
    WSM_PROPFIND_REQUEST = 19,
    WSM_MOVE_REQUEST = 20,
    WSM_COPY_REQUEST = 21,
    WSM_MKCOL_REQUEST = 22,
    WSM_DELETE_REQUEST = 23,
    WSM_OPTIONS_REQUEST = 24,
    WSM_LOCK_REQUEST = 25,
    WSM_UNLOCK_REQUEST = 26,
    WSM_PROPPATCH_REQUEST = 27,
    WSM_SET_CERTIFICATE = 28,               // app: a server certificate, in parts
    WSM_REQUEST_USER_PASSWORD = 29,         // server: asks for a user's password (extended header)
    WSM_REQUEST_USER_PASSWORD_RESULT = 30,  // app: the answer on the same connection id
    WSM_SET_PLUGINS_WEB_ROOT = 31,          // app: the app's web path, its bytes and a NUL
    WSM_COUNT = 32
};
// The name of a message type for log lines, "WSM_UNKNOWN" outside the table.
char const* WsMessageName(unsigned type);
// A message that carries a request and creates a request handler.
bool WsIsRequestMessage(unsigned type);

// Request body size that stands for a chunked body of open length.
constexpr uint32_t WS_BODY_SIZE_CHUNKED = 0xFFFFFFFF;

enum ws_register_result_t : uint32_t {
    WS_REGISTER_OK = 0,
    WS_REGISTER_PATH_INVALID = 1,
    WS_REGISTER_PATH_ALREADY_REGISTERED = 2,  // and every other value
};

// Response types, carried in DDT_TRANSFER_INFO; the first three are answers
// the web server produces itself.
enum wsr_type_t : uint16_t {
    WSP_INT_UNDEFINED = 0,
    WSP_INT_REDIRECT = 1,
    WSP_INT_UNCHANGED = 2,  // 304 Not Modified
    WSP_RESPONSE_NO_TYPE = 256,
    WSP_RESPONSE_BINARY = 257,
    WSP_RESPONSE_JAVA = 258,
    WSP_RESPONSE_WAV = 259,
    WSP_RESPONSE_OGG = 260,
    WSP_RESPONSE_MP3 = 261,
    WSP_RESPONSE_GIF = 262,
    WSP_RESPONSE_PNG = 263,
    WSP_RESPONSE_BMP = 264,
    WSP_RESPONSE_ICON = 265,
    WSP_RESPONSE_TTF = 266,
    WSP_RESPONSE_EOT = 267,
    WSP_RESPONSE_PDF = 268,
    WSP_RESPONSE_TEXT = 269,
    WSP_RESPONSE_XML = 270,
    WSP_RESPONSE_CSS = 271,
    WSP_RESPONSE_JAVASCRIPT = 272,
    WSP_RESPONSE_JSON = 273,
    WSP_RESPONSE_HTML = 274,
    WSP_RESPONSE_SVG = 275,
    WSP_RESPONSE_WOFF = 276,
    WSP_RESPONSE_G711 = 277,
    WSP_RESPONSE_G722 = 278,
    WSP_RESPONSE_G729 = 279,
    WSP_RESPONSE_JPEG = 280,
    WSP_RESPONSE_MP4 = 281,
    WSP_RESPONSE_WEBM = 282,
    WSP_RESPONSE_PEM = 283,
    WSP_RESPONSE_MOBILECONFIG = 284,
    WSP_RESPONSE_CACHE_MANIFEST = 285,
    WSP_RESPONSE_OPUS = 286,
};
char const* WsrTypeName(unsigned type);

// Flags of DDT_TRANSFER_INFO. For WSP_RESPONSE_NO_TYPE answers of WebDAV
// requests the flags field carries the ws_webdav_result_t instead.
enum wsr_flags_t : uint16_t {
    WSR_FLAG_NONE = 0,
    WSR_FLAG_GZIP = 1,  // the body is gzip-compressed content (Content-Encoding: gzip)
};
// The size field of DDT_TRANSFER_INFO when the response length is open.
constexpr uint32_t WS_TRANSFER_SIZE_OPEN = 0xFFFFFFFF;

// WSM_SEND_META_DATA general purpose, besides the cancel types.
enum ws_meta_data_t : uint32_t {
    WS_META_DATA = WSP_INT_UNDEFINED,     // extended header with the response's meta data
    WS_META_REDIRECT = WSP_INT_REDIRECT,  // extended header holding only DDT_REDIRECT_PATH
};

// Cancel types: the general purpose of a WSM_SEND_META_DATA without data.
enum wsr_cancel_type_t : uint32_t {
    WSP_CANCEL_NOT_FOUND = 16,
    WSP_CANCEL_BAD_REQUEST = 17,
    WSP_CANCEL_UNAVAILABLE = 18,
    WSP_CANCEL_MISSING_LENGTH = 19,
    WSP_CANCEL_STREAM = 20,
    WSP_CANCEL_ACCESS_DENIED = 21,
    WSP_CANCEL_INTERNAL_ERROR = 22,
};
char const* WsrCancelName(unsigned type);
inline bool WsIsCancelType(uint32_t value)
{
    return value >= WSP_CANCEL_NOT_FOUND && value <= WSP_CANCEL_INTERNAL_ERROR;
}

// WebDAV answers: the flags of DDT_TRANSFER_INFO with type WSP_RESPONSE_NO_TYPE.
enum ws_webdav_result_t : uint16_t {
    WEBDAV_RESULT_OK = 256,
    WEBDAV_RESULT_CREATED = 257,
    WEBDAV_RESULT_NO_CONTENT = 258,
    WEBDAV_RESULT_MULTIPLE_STATUS = 259,
    WEBDAV_RESULT_FORBIDDEN = 260,
    WEBDAV_RESULT_METHOD_NOT_ALLOWED = 261,
    WEBDAV_RESULT_CONFLICT = 262,
    WEBDAV_RESULT_PRECONDITION_FAILED = 263,
    WEBDAV_RESULT_LOCKED = 264,
    WEBDAV_RESULT_BAD_GATEWAY = 265,
    WEBDAV_RESULT_INSUFFICIENT_STORAGE = 266,
};
char const* WebdavResultName(unsigned result);

// Websocket operations: the low 16 bits of a WSM_WEBSOCKET_MESSAGE's general purpose.
enum ws_msg_websocket_t : uint16_t {
    WS_WEBSOCKET_CONNECT_ACCEPT = 0,    // app: takes the websocket
    WS_WEBSOCKET_CONNECT_REJECT = 1,    // app: refuses it
    WS_WEBSOCKET_CONNECT_COMPLETE = 2,  // server: the handshake is done
    WS_WEBSOCKET_SEND = 3,              // app: one whole message (data)
    WS_WEBSOCKET_SEND_RESULT = 4,       // server: one WS_WEBSOCKET_SEND was taken
    WS_WEBSOCKET_RECV = 5,              // app: asks for the next message; high 16 bits: most bytes wanted
    WS_WEBSOCKET_RECV_RESULT = 6,       // server: a message or a fragment of one (data)
    WS_WEBSOCKET_CLOSE = 7,             // app: extended header with DDT_WEBSOCKET_CLOSE_REASON
    WS_WEBSOCKET_CLOSE_COMPLETE = 8,    // server: the websocket is gone (2-byte reason); its id is free again
};
char const* WsWebsocketMessageName(unsigned type);

// Websocket flags: the high 16 bits of WS_WEBSOCKET_SEND and WS_WEBSOCKET_RECV_RESULT.
enum ws_websocket_flags_t : uint16_t {
    WS_WEBSOCKET_FLAG_FRAGMENT = 0x4000,  // more fragments of the same message follow
    WS_WEBSOCKET_FLAG_TEXT = 0x8000,      // text, else binary
};
// WS_WEBSOCKET_RECV with 0 in the high 16 bits: any size up to WS_MAX_DATA_SIZE.
constexpr uint16_t WS_WEBSOCKET_RECV_ANY = 0;

inline uint32_t WsWebsocketGeneralPurpose(unsigned type, unsigned high)
{
    return (uint32_t(high) << 16) | (type & 0xFFFF);
}
inline unsigned WsWebsocketType(uint32_t generalPurpose) { return generalPurpose & 0xFFFF; }
inline unsigned WsWebsocketHigh(uint32_t generalPurpose) { return generalPurpose >> 16; }

// Why a websocket ended, as WS_WEBSOCKET_CLOSE_COMPLETE carries it (2 bytes)
// and as the app's user learns it.
enum ws_close_reason_t : uint16_t {
    WS_CLOSE_NORMAL = 0,            // closed by either side in order
    WS_CLOSE_CONNECTION_ERROR = 2,  // the link to the web server failed
    WS_CLOSE_ABORTED = 3,           // the link closed for another reason, or the close was malformed
};

// WSM_SET_CERTIFICATE parts, in order: the header, data chunks, the end. The
// server answers the header and each chunk with a WSM_SEND_RESULT, the end with nothing.
enum ws_certificate_part_t : uint32_t {
    WS_CERTIFICATE_HEADER = 0,  // extended header: host, password, size
    WS_CERTIFICATE_DATA = 1,    // up to WS_MAX_DATA_SIZE certificate bytes
    WS_CERTIFICATE_END = 2,     // no data
};

// Extended header items (ExtendedHeader): a 4-byte length of the items that
// follow, then items of a 1-byte type, a 2-byte length and the value.
enum ddt_item_t : uint8_t {
    DDT_REQUEST_PATH = 0,                 // string
    DDT_REGISTERED_PATH_FOR_REQUEST = 1,  // string
    DDT_ETAG = 2,                         // string
    DDT_REQUEST_RANGE = 3,                // 4-byte count, then per range WS_RANGE_ITEM_SIZE bytes
    DDT_CONNECTION_FLAGS = 4,             // 4 bytes, connection_flags_t
    DDT_HEADER_FIELDS = 5,                // pairs of name NUL value NUL
    DDT_HOST = 6,                         // string
    DDT_PATH_TO_REGISTER = 7,             // string
    DDT_AUTH_USER = 8,                    // string
    DDT_AUTH_PASSWORD = 9,                // string
    DDT_WEBSOCKET_CLOSE_REASON = 10,      // 4 bytes
    DDT_TRANSFER_INFO = 11,               // 2-byte wsr_type_t, 2-byte flags, 4-byte size
    DDT_CERTIFICATE_HOST = 12,            // string
    DDT_CERTIFICATE_PASSWORD = 13,        // string
    DDT_CERTIFICATE_SIZE = 14,            // 4 bytes
    DDT_REDIRECT_PATH = 15,               // string
    DDT_DYNAMIC_AUTHENTICATION = 16,      // no value
    DDT_COUNT = 17
};
constexpr unsigned WS_EXTENDED_HEADER_LENGTH_SIZE = 4;
constexpr unsigned WS_ITEM_HEADER_SIZE = 3;

// Bits of DDT_CONNECTION_FLAGS.
enum connection_flags_t : uint32_t {
    WS_CONNECTION_ENCRYPTED = 0x1,                // the client came over TLS
    WS_CONNECTION_LOCAL_HOST = 0x2,               // the client is on the web server's host
    WS_CONNECTION_SYSCLIENT_AUTHENTICATED = 0x4,  // an authenticated system client
};

// One byte range of DDT_REQUEST_RANGE: a 1-byte type, a signed 4-byte first
// value and a signed 4-byte second value. The parsed HTTP forms map to them:
//   "a-b" WS_RANGE_FIRST_LAST (first a, second b)
//   "a-"  WS_RANGE_FROM       (first a, second 0)
//   "-n"  WS_RANGE_SUFFIX     (first 0, second n: the suffix length travels as the second value)
// WS_RANGE_NONE marks a range the server could not read.
enum ws_range_type_t : uint8_t {
    WS_RANGE_NONE = 0,
    WS_RANGE_FIRST_LAST = 1,
    WS_RANGE_FROM = 2,
    WS_RANGE_SUFFIX = 3,
};
constexpr unsigned WS_RANGE_ITEM_SIZE = 9;

// Big-endian helpers for both ends.
inline void WsPut16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}
inline void WsPut32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
inline unsigned WsGet16(unsigned char const* p) { return (unsigned(p[0]) << 8) | p[1]; }
inline uint32_t WsGet32(unsigned char const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The 12-byte message header.
struct WsMessageHeader {
    uint32_t connectionId;
    uint16_t type;
    uint32_t generalPurpose;
    uint16_t dataSize;

    void Write(unsigned char* out) const
    {
        WsPut32(out, connectionId);
        WsPut16(out + 4, type);
        WsPut32(out + 6, generalPurpose);
        WsPut16(out + 10, dataSize);
    }
    void Read(unsigned char const* in)
    {
        connectionId = WsGet32(in);
        type = (uint16_t)WsGet16(in + 4);
        generalPurpose = WsGet32(in + 6);
        dataSize = (uint16_t)WsGet16(in + 10);
    }
};

#pragma once
// The vocabulary of HTTP/1.x shared by the head parser and the head builder:
// request methods and the response codes this program knows, each with its
// standard reason phrase.

enum http_request_method_t {
    HTTP_METHOD_NONE = 0,  // not in the table
    HTTP_METHOD_GET = 1,
    HTTP_METHOD_HEAD = 2,
    HTTP_METHOD_POST = 3,
    HTTP_METHOD_PUT = 4,
    HTTP_METHOD_CONNECT = 5,
    HTTP_METHOD_OPTIONS = 6,
    HTTP_METHOD_TRACE = 7,
    HTTP_METHOD_PROPFIND = 8,
    HTTP_METHOD_MKCOL = 9,
    HTTP_METHOD_COPY = 10,
    HTTP_METHOD_MOVE = 11,
    HTTP_METHOD_DELETE = 12,
    HTTP_METHOD_LOCK = 13,
    HTTP_METHOD_UNLOCK = 14,
    HTTP_METHOD_PROPPATCH = 15,
    HTTP_METHOD_SYSCLIENT = 16,
};

// Tokens of the Connection field, as bits.
enum http_connection_flags_t : unsigned {
    HTTP_CONNECTION_KEEP_ALIVE = 0x1,
    HTTP_CONNECTION_CLOSE = 0x2,
    HTTP_CONNECTION_UPGRADE = 0x4,
};

// One known response code. The objects are the static members of HTTPLib;
// code compares results by address or by `code`.
struct http_result_t {
    unsigned code;
    char const* text;  // the reason phrase
};

// X(code, reason phrase): the one list of known codes.
#define HTTP_LIB_RESULTS(X)                                                                                            \
    X(100, "Continue")                                                                                                 \
    X(101, "Switching Protocols")                                                                                      \
    X(200, "OK")                                                                                                       \
    X(201, "Created")                                                                                                  \
    X(202, "Accepted")                                                                                                 \
    X(203, "Non-Authoritative Information")                                                                            \
    X(204, "No Content")                                                                                               \
    X(205, "Reset Content")                                                                                            \
    X(206, "Partial Content")                                                                                          \
    X(207, "Multi-Status")                                                                                             \
    X(300, "Multiple Choices")                                                                                         \
    X(301, "Moved Permanently")                                                                                        \
    X(302, "Found")                                                                                                    \
    X(303, "See Other")                                                                                                \
    X(304, "Not Modified")                                                                                             \
    X(305, "Use Proxy")                                                                                                \
    X(307, "Temporary Redirect")                                                                                       \
    X(308, "Permanent Redirect")                                                                                       \
    X(400, "Bad Request")                                                                                              \
    X(401, "Unauthorized")                                                                                             \
    X(402, "Payment Required")                                                                                         \
    X(403, "Forbidden")                                                                                                \
    X(404, "Not Found")                                                                                                \
    X(405, "Method Not Allowed")                                                                                       \
    X(406, "Not Acceptable")                                                                                           \
    X(407, "Proxy Authentication Required")                                                                            \
    X(408, "Request Timeout")                                                                                          \
    X(409, "Conflict")                                                                                                 \
    X(410, "Gone")                                                                                                     \
    X(411, "Length Required")                                                                                          \
    X(412, "Precondition Failed")                                                                                      \
    X(413, "Content Too Large")                                                                                        \
    X(414, "URI Too Long")                                                                                             \
    X(415, "Unsupported Media Type")                                                                                   \
    X(416, "Range Not Satisfiable")                                                                                    \
    X(417, "Expectation Failed")                                                                                       \
    X(423, "Locked")                                                                                                   \
    X(426, "Upgrade Required")                                                                                         \
    X(431, "Request Header Fields Too Large")                                                                          \
    X(500, "Internal Server Error")                                                                                    \
    X(501, "Not Implemented")                                                                                          \
    X(502, "Bad Gateway")                                                                                              \
    X(503, "Service Unavailable")                                                                                      \
    X(504, "Gateway Timeout")                                                                                          \
    X(505, "HTTP Version Not Supported")                                                                               \
    X(507, "Insufficient Storage")

class HTTPLib {
public:
#define HTTP_LIB_DECLARE(code, text) static constexpr http_result_t HTTP_##code = {code, text};
    HTTP_LIB_RESULTS(HTTP_LIB_DECLARE)
#undef HTTP_LIB_DECLARE

    // The result object of `code`, null for a code not in the list.
    static http_result_t const* Result(unsigned code);
    // The method whose name is exactly the `length` bytes at `name` (methods
    // are case-sensitive), HTTP_METHOD_NONE for any other text.
    static http_request_method_t Method(char const* name, unsigned length);
    // The method's name, "NONE" for a value outside the table.
    static char const* MethodName(http_request_method_t method);

    // A byte of a token (RFC 9110), the only bytes a field name may hold.
    static bool IsTokenByte(unsigned char c);
    // A control byte (below 0x20, or DEL); of them only a tab may appear, and only in field values.
    static bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
};

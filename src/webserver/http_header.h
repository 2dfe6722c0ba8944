#pragma once
// Builds the head of an outgoing HTTP/1.x message in one growing buffer that
// always ends with the empty line, so GetData()/GetLength() are a complete
// head after any setter. Lines appear in the order of the calls: set the
// status or request line first.
//
// Text from callers never breaks the head: a setter refuses (returns false,
// writes nothing) a name that is not a token, a value with a control byte
// other than a tab, and a request target with a blank or control byte. A
// setter also returns false when memory runs out; the head is then unchanged.

#include <cstdint>
#include <ctime>

#include "webserver/http_lib.h"

// SetContentRange total of a resource whose length is not known yet.
constexpr uint64_t HTTP_RANGE_TOTAL_OPEN = UINT64_MAX;

class HTTPHeader {
public:
    HTTPHeader();
    ~HTTPHeader();
    HTTPHeader(HTTPHeader const&) = delete;
    HTTPHeader& operator=(HTTPHeader const&) = delete;

    // "HTTP/1.1 404 Not Found"; `version` is major * 256 + minor.
    bool SetStatusLine(http_result_t const* result, unsigned version = 0x101);
    // "GET /path HTTP/1.1"; "NONE" for a method outside the table.
    bool SetRequestLine(http_request_method_t method, char const* target, unsigned version = 0x101);
    bool SetContentLength(uint64_t length);
    // "Accept-Ranges: bytes", "Content-Range: bytes first-last/total" and the
    // range's "Content-Length"; `last` is included, first <= last.
    bool SetContentRange(uint64_t first, uint64_t last, uint64_t total);
    bool SetContentType(char const* type);
    bool SetContentEncodingGzip();
    // "Etag: " and the tag in double quotes.
    bool SetETag(char const* etag);
    // "Connection: " with the tokens of the http_connection_flags_t bits, in
    // the order keep-alive, close, Upgrade.
    bool SetConnection(unsigned flags);
    bool SetUpgradeWebsocket();
    bool SetWebsocketAccept(char const* accept);
    // A complete field line "Name: value", copied unchanged (without CR LF).
    bool SetField(char const* line);
    bool SetField(char const* name, char const* value);
    // "Date: " and `now` in the form "Sun, 06 Nov 1994 08:49:37 GMT".
    bool SetDate(time_t now = time(nullptr));

    char const* GetData() const { return data; }
    unsigned GetLength() const { return length; }

private:
    bool AddLine(char const* format, ...) __attribute__((format(printf, 2, 3)));

    char* data;
    unsigned length;  // the final empty line included
    unsigned size;
};

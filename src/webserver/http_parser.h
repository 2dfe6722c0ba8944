#pragma once
// Reads the head of one HTTP/1.x message, a request or a response, from a
// byte stream that arrives in pieces.
//
// HTTPParser p;
// unsigned used = p.ParseData(data, len, user);  // again with the rest as it arrives
// switch (p.GetError()) { ... }                   // see http_parse_error_t
//
// The parser is strict: lines end with CR LF, the method comes from the table
// of HTTPLib, the version must be well formed, field names are tokens, and no
// control byte other than a tab inside a field value is accepted. A line may
// hold at most HTTP_MAX_LINE bytes and the whole head at most HTTP_MAX_HEAD
// bytes; beyond that the message is rejected, so a peer cannot make the
// parser hold more. Any input is valid input: malformed bytes end in
// HTTP_PARSE_BAD_MESSAGE with a log line, never in the assertion path.
//
// Strings returned by the getters belong to the parser and stay valid until
// the next Reset (which the first ParseData after a finished or failed head
// performs).

#include <cstdint>

#include "webserver/http_lib.h"
#include "webserver/http_range.h"

class HTTPParser;
class btree;

class UHTTPParser {
public:
    // Called when the request line of a request is complete, before its
    // header lines; the method, target, query and version can be read.
    // Returning false refuses the request: parsing ends with HTTP_PARSE_REJECTED.
    virtual bool HTTPParserRequestLine(HTTPParser* parser) = 0;

protected:
    ~UHTTPParser() {}
};

enum http_parse_error_t {
    HTTP_PARSE_DONE = 0,         // the head is complete
    HTTP_PARSE_MORE_DATA = 1,    // everything given was taken; call again with more
    HTTP_PARSE_REJECTED = 2,     // the user refused the request
    HTTP_PARSE_BAD_MESSAGE = 3,  // malformed; GetResult() is the answer to give (400 or 414)
};

constexpr unsigned HTTP_MAX_LINE = 16000;     // bytes of one line before its CR LF
constexpr unsigned HTTP_MAX_HEAD = 64 * 1024;  // bytes of the whole head, line ends included
constexpr unsigned HTTP_MAX_TARGET = 8000;     // the path of a request target must be shorter

class HTTPParser {
public:
    HTTPParser();
    ~HTTPParser();
    HTTPParser(HTTPParser const&) = delete;
    HTTPParser& operator=(HTTPParser const&) = delete;

    // Takes bytes of the head and returns how many it consumed: all of them
    // while more are needed, up to and including the empty line that ends a
    // complete head (what follows is the body or the next message), up to the
    // line that failed otherwise. A null `user` takes every request.
    unsigned ParseData(char const* data, unsigned len, UHTTPParser* user);
    // Forgets the message; the next ParseData starts a new head.
    void Reset();

    http_parse_error_t GetError() const { return error; }
    // For a request, the answer to give: HTTP_200 while all is well, HTTP_400
    // or HTTP_414 for a bad message. For a response, its status.
    http_result_t const* GetResult() const { return result; }

    // The first line.
    bool IsRequest() const { return method != HTTP_METHOD_NONE; }
    http_request_method_t GetMethod() const { return method; }
    // The request target before "?", with every run of "/" collapsed to one.
    char const* GetTarget() const { return target; }
    // The text after the first "?" of the request target; null without "?".
    char const* GetQuery() const { return query; }
    // major * 256 + minor.
    unsigned GetVersion() const { return version; }

    // The decoded fields; strings are null when the field is absent and hold
    // the first value when it came more than once.
    bool AcceptsGzip() const { return acceptGzip; }
    bool HasContentLength() const { return contentLengthSet; }
    uint64_t GetContentLength() const { return contentLength; }
    unsigned GetConnectionFlags() const { return connectionFlags; }  // http_connection_flags_t bits
    char const* GetContentType() const { return contentType; }
    char const* GetCookie() const { return cookie; }
    char const* GetHost() const { return host; }
    // The "If-None-Match" value without one pair of surrounding double quotes.
    char const* GetIfNoneMatch() const { return ifNoneMatch; }
    char const* GetOrigin() const { return origin; }
    // The ranges of a well-formed "bytes=" Range field, in their order.
    unsigned GetRangeCount() const { return rangeCount; }
    HTTPRange const* GetRange(unsigned index) const { return index < rangeCount ? &ranges[index] : nullptr; }
    char const* GetWebsocketKey() const { return websocketKey; }
    unsigned GetWebsocketVersion() const { return websocketVersion; }
    char const* GetWebsocketProtocol() const { return websocketProtocol; }
    bool IsTransferGzip() const { return transferGzip; }
    bool IsUpgradeToWebsocket() const { return upgradeWebsocket; }
    // The last transfer coding is "chunked" (no other coding may follow it).
    bool IsChunkedTransfer() const { return chunked; }

    // Every field by name, names compared without regard to case.
    // The index-th value of the field, null when there is none.
    char const* GetFieldValue(char const* name, unsigned index = 0) const;
    unsigned GetFieldValueCount(char const* name) const;
    // Writes each field as its name (as it first arrived), a NUL, its values
    // joined by ", " and a NUL, in the order the names first arrived.
    // `buffer` is a malloc'd block of `size` bytes or null; it is grown with
    // realloc in steps of 128 bytes as needed, and the caller frees it.
    // Returns the number of bytes written (0 without fields).
    unsigned GetFieldListCopy(char*& buffer, unsigned& size) const;

private:
    struct HTTPHeaderLine;
    class HTTPField;

    unsigned ParseLines(char const* data, unsigned len, UHTTPParser* user);
    bool Collect(char const* data, unsigned len);
    bool LineComplete(UHTTPParser* user);
    bool ReadFirstLine(char* line, unsigned length, UHTTPParser* user);
    bool ReadResponseLine(char* line, unsigned length);
    bool ReadRequestLine(char* line, unsigned length);
    bool ReadTarget(char* text, unsigned length);
    bool ReadRequestVersion(char const* text, unsigned length);
    bool ReadFieldLine(char* line, unsigned length);
    bool AddField(char const* name, char const* value);
    bool Decode(char const* name, char const* value);
    bool DecodeContentLength(char const* value);
    bool DecodeTransferEncoding(char const* value);
    void DecodeRange(char const* value);
    bool EndOfHead();
    bool Fail(http_result_t const* answer);
    void Finish(http_parse_error_t outcome);
    HTTPField* FindField(char const* name) const;
    char* KeepLine(char const* text, unsigned length);

    http_parse_error_t error;
    http_result_t const* result;
    unsigned state;
    unsigned headLength;  // bytes of this head consumed so far

    // The line being collected (without its line feed) and the kept lines.
    char* partial;
    unsigned partialLength;
    unsigned partialSize;
    HTTPHeaderLine* lines;

    http_request_method_t method;
    char* target;
    char* query;
    unsigned version;

    bool acceptGzip;
    bool contentLengthSet;
    uint64_t contentLength;
    unsigned connectionFlags;
    char const* contentType;
    char const* cookie;
    char const* host;
    char* ifNoneMatch;
    char const* origin;
    HTTPRange* ranges;
    unsigned rangeCount;
    char const* websocketKey;
    unsigned websocketVersion;
    char const* websocketProtocol;
    bool transferGzip;
    bool upgradeWebsocket;
    bool transferEncodingSet;
    bool chunked;
    bool rangeSeen;

    btree* fieldTree;  // HTTPField by name
    HTTPField* firstField;
    HTTPField* lastField;
};

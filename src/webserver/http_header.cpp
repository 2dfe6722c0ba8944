#include "webserver/http_header.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char const* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
char const emptyLine[] = "\r\n";

bool IsValue(char const* text)
{
    if (!text) return false;
    for (; *text; text++)
        if (HTTPLib::IsControl(*text) && *text != '\t') return false;
    return true;
}

bool IsName(char const* text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (!HTTPLib::IsTokenByte(text[i])) return false;
    return length > 0;
}

bool IsTarget(char const* text)
{
    if (!text || !*text) return false;
    for (; *text; text++)
        if ((unsigned char)*text <= 0x20 || (unsigned char)*text >= 0x7F) return false;
    return true;
}

// "Name: value" with a token name and a clean value.
bool IsLine(char const* text)
{
    char const* colon = text ? strchr(text, ':') : nullptr;
    return colon && IsName(text, colon - text) && IsValue(colon + 1);
}

}  // namespace

HTTPHeader::HTTPHeader() : data(nullptr), length(0), size(0)
{
    // Until the first setter the head is the empty line alone, held in place.
    data = const_cast<char*>(emptyLine);
    length = sizeof(emptyLine) - 1;
}

HTTPHeader::~HTTPHeader()
{
    if (size) free(data);
}

// Writes the line over the final empty line and ends the head again.
bool HTTPHeader::AddLine(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) return false;
    unsigned needed = length + unsigned(n) + 2 + 1;  // line end, vsnprintf's NUL
    if (needed > size) {
        unsigned grown = size ? size : 256;
        while (grown < needed) grown *= 2;
        char* larger = static_cast<char*>(size ? realloc(data, grown) : malloc(grown));
        if (!larger) return false;
        if (!size) memcpy(larger, emptyLine, sizeof(emptyLine));
        data = larger;
        size = grown;
    }
    char* at = data + length - 2;
    va_start(args, format);
    vsnprintf(at, unsigned(n) + 1, format, args);
    va_end(args);
    memcpy(at + n, "\r\n\r\n", 4);
    length += unsigned(n) + 2;
    return true;
}

bool HTTPHeader::SetStatusLine(http_result_t const* result, unsigned version)
{
    return result && AddLine("HTTP/%u.%u %u %s", version >> 8, version & 0xFF, result->code, result->text);
}

bool HTTPHeader::SetRequestLine(http_request_method_t method, char const* target, unsigned version)
{
    return IsTarget(target) &&
           AddLine("%s %s HTTP/%u.%u", HTTPLib::MethodName(method), target, version >> 8, version & 0xFF);
}

bool HTTPHeader::SetContentLength(uint64_t length)
{
    return AddLine("Content-Length: %llu", (unsigned long long)length);
}

bool HTTPHeader::SetContentRange(uint64_t first, uint64_t last, uint64_t total)
{
    if (first > last) return false;
    bool added = AddLine("Accept-Ranges: bytes");
    if (total == HTTP_RANGE_TOTAL_OPEN)
        added = added && AddLine("Content-Range: bytes %llu-%llu/*", (unsigned long long)first, (unsigned long long)last);
    else
        added = added && AddLine("Content-Range: bytes %llu-%llu/%llu", (unsigned long long)first,
                                 (unsigned long long)last, (unsigned long long)total);
    return added && SetContentLength(last - first + 1);
}

bool HTTPHeader::SetContentType(char const* type)
{
    return IsValue(type) && AddLine("Content-Type: %s", type);
}

bool HTTPHeader::SetContentEncodingGzip()
{
    return AddLine("Content-Encoding: gzip");
}

bool HTTPHeader::SetETag(char const* etag)
{
    return IsValue(etag) && !strchr(etag, '"') && AddLine("Etag: \"%s\"", etag);
}

bool HTTPHeader::SetConnection(unsigned flags)
{
    char const* tokens[3];
    unsigned count = 0;
    if (flags & HTTP_CONNECTION_KEEP_ALIVE) tokens[count++] = "keep-alive";
    if (flags & HTTP_CONNECTION_CLOSE) tokens[count++] = "close";
    if (flags & HTTP_CONNECTION_UPGRADE) tokens[count++] = "Upgrade";
    if (!count) return false;
    return AddLine("Connection: %s%s%s%s%s", tokens[0], count > 1 ? ", " : "", count > 1 ? tokens[1] : "",
                   count > 2 ? ", " : "", count > 2 ? tokens[2] : "");
}

bool HTTPHeader::SetUpgradeWebsocket()
{
    return AddLine("Upgrade: websocket");
}

bool HTTPHeader::SetWebsocketAccept(char const* accept)
{
    return IsValue(accept) && AddLine("Sec-WebSocket-Accept: %s", accept);
}

bool HTTPHeader::SetField(char const* line)
{
    return IsLine(line) && AddLine("%s", line);
}

bool HTTPHeader::SetField(char const* name, char const* value)
{
    return name && IsName(name, strlen(name)) && IsValue(value) && AddLine("%s: %s", name, value);
}

bool HTTPHeader::SetDate(time_t now)
{
    struct tm t;
    if (!gmtime_r(&now, &t)) return false;
    return AddLine("Date: %s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[t.tm_wday], t.tm_mday, months[t.tm_mon],
                   t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

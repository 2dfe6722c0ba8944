/*
 * Appends the status line, the fields and the closing empty line of a response head to one growing
 * heap buffer. Start resets the length and the overflow flag so that the buffer is reused. Field
 * checks the name and the value before any byte is written, so a refused field adds nothing. Once
 * an append would pass maxLength, every later append is dropped and Finish reports false.
 */
#include "platform/webserver/response_head.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/assertion.h"
#include "webserver/http_lib.h"

char const* ReasonPhrase(unsigned status)
{
    http_result_t const* result = HTTPLib::Result(status);
    // The platform's login throttle answers with a status no app sends.
    if (!result && status == 429) return "Too Many Requests";
    return result ? result->text : "Unknown";
}

ResponseHead::~ResponseHead()
{
    free(buffer);
}

bool ResponseHead::IsToken(char const* text, size_t count)
{
    // An empty name is no token, while IsFieldValue accepts an empty value.
    if (!count) return false;
    for (size_t i = 0; i < count; i++)
        if (!HTTPLib::IsTokenByte((unsigned char)text[i])) return false;
    return true;
}

bool ResponseHead::IsFieldValue(char const* text, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\r' || c == '\n' || c == 0) return false;
    }
    return true;
}

void ResponseHead::Start(unsigned status)
{
    length = 0;
    overflow = false;
    char line[64];
    // The status is unsigned, so it has at most ten digits and the line always fits in 64 bytes.
    int n = snprintf(line, sizeof(line), "HTTP/1.1 %u ", status);
    Append(line, size_t(n));
    char const* reason = ReasonPhrase(status);
    Append(reason, strlen(reason));
    Append("\r\n", 2);
}

bool ResponseHead::Field(char const* name, char const* value)
{
    return Field(name, strlen(name), value, strlen(value));
}

bool ResponseHead::Field(char const* name, size_t nameLength, char const* value, size_t valueLength)
{
    if (!IsToken(name, nameLength) || !IsFieldValue(value, valueLength)) return false;
    Append(name, nameLength);
    Append(": ", 2);
    Append(value, valueLength);
    Append("\r\n", 2);
    return true;
}

void ResponseHead::Number(char const* name, uint64_t value)
{
    char text[24];
    int n = snprintf(text, sizeof(text), "%llu", (unsigned long long)value);
    Field(name, strlen(name), text, size_t(n));
}

void ResponseHead::Date()
{
    // One formatting per second is enough for every response in it.
    static time_t formatted = -1;
    // Both statics are shared by every head in the process: a second call within the same second
    // reuses the text unchanged.
    static char text[40];
    time_t now = time(nullptr);
    if (now != formatted) {
        struct tm utc;
        gmtime_r(&now, &utc);
        strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
        formatted = now;
    }
    Field("Date", 4, text, strlen(text));
}

bool ResponseHead::Finish()
{
    Append("\r\n", 2);
    return !overflow;
}

void ResponseHead::Append(char const* text, size_t count)
{
    if (overflow) return;
    if (length + count > maxLength) {
        overflow = true;
        return;
    }
    if (length + count > size) {
        // Growth doubles from 512: a first append of 1500 bytes grows the size from 512 to 1024 to
        // 2048. The cap at maxLength still leaves room, since the check above ensures length +
        // count fits.
        size_t grown = size ? size * 2 : 512;
        while (grown < length + count) grown *= 2;
        if (grown > maxLength) grown = maxLength;
        char* bigger = (char*)realloc(buffer, grown);
        ASSERT(bigger, "ResponseHead: out of memory");
        buffer = bigger;
        size = grown;
    }
    memcpy(buffer + length, text, count);
    length += count;
}

/*
 * Implements the lookups of HTTPLib over two tables: the method names indexed by
 * http_request_method_t, and the addresses of the result objects expanded from the
 * HTTP_LIB_RESULTS list. Each lookup is a linear scan.
 */
#include "webserver/http_lib.h"

#include <cstring>

namespace {

// The order must match the enum values, since a method's value is its index here.
char const* const methodNames[] = {
    "NONE", "GET", "HEAD", "POST", "PUT", "CONNECT", "OPTIONS", "TRACE", "PROPFIND",
    "MKCOL", "COPY", "MOVE", "DELETE", "LOCK", "UNLOCK", "PROPPATCH", "SYSCLIENT",
};
unsigned const methodCount = sizeof(methodNames) / sizeof(methodNames[0]);

#define HTTP_LIB_ADDRESS(code, text) &HTTPLib::HTTP_##code,
http_result_t const* const results[] = {HTTP_LIB_RESULTS(HTTP_LIB_ADDRESS)};
#undef HTTP_LIB_ADDRESS

}  // namespace

http_result_t const* HTTPLib::Result(unsigned code)
{
    for (http_result_t const* result : results)
        if (result->code == code) return result;
    return nullptr;
}

http_request_method_t HTTPLib::Method(char const* name, unsigned length)
{
    // Starts at 1 so that "NONE" itself is never matched as a method.
    for (unsigned i = 1; i < methodCount; i++)
        if (strlen(methodNames[i]) == length && !memcmp(methodNames[i], name, length))
            return static_cast<http_request_method_t>(i);
    return HTTP_METHOD_NONE;
}

char const* HTTPLib::MethodName(http_request_method_t method)
{
    unsigned index = static_cast<unsigned>(method);
    return index < methodCount ? methodNames[index] : methodNames[0];
}

bool HTTPLib::IsTokenByte(unsigned char c)
{
    return c > 0x20 && c < 0x7F && !strchr("\"(),/:;<=>?@[\\]{}", c);
}

/*
 * Builds parameter values in the form libpq takes: numbers as big-endian bytes held inline, and
 * text and bytea as NUL-terminated heap strings. Each object starts with one reference, which
 * Release gives back.
 */
#include "db/statement_param.h"

#include <cstring>

namespace {

// Writes the low `bytes` bytes of `value`, most significant first: 0x0102 with 2 gives 0x01 0x02.
void BigEndian(char* out, uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; i++) out[i] = char(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

PSQLStatementParam* PSQLStatementParam::NewText(char const* text)
{
    PSQLStatementParam* param = new PSQLStatementParam(Text);
    param->size = strlen(text) + 1;
    param->value.heap = new char[param->size];
    memcpy(param->value.heap, text, param->size);
    return param;
}

PSQLStatementParam* PSQLStatementParam::NewInt32(int32_t value)
{
    PSQLStatementParam* param = new PSQLStatementParam(Int32);
    param->size = 4;
    BigEndian(param->value.inline_, uint32_t(value), 4);
    return param;
}

PSQLStatementParam* PSQLStatementParam::NewInt64(int64_t value)
{
    PSQLStatementParam* param = new PSQLStatementParam(Int64);
    param->size = 8;
    BigEndian(param->value.inline_, uint64_t(value), 8);
    return param;
}

PSQLStatementParam* PSQLStatementParam::NewDouble(double value)
{
    static_assert(sizeof(double) == 8, "float8 is 8 bytes");
    uint64_t bits;
    // Copies the double's bits into an integer so that they go out big-endian like an int8.
    memcpy(&bits, &value, 8);
    PSQLStatementParam* param = new PSQLStatementParam(Double);
    param->size = 8;
    BigEndian(param->value.inline_, bits, 8);
    return param;
}

PSQLStatementParam* PSQLStatementParam::NewBytea(unsigned char const* data, size_t len)
{
    static char const hex[] = "0123456789abcdef";
    PSQLStatementParam* param = new PSQLStatementParam(Bytea);
    param->dataSize = len;
    // Two hex digits per byte, plus "\x" and the NUL: 3 bytes need 9.
    param->size = 2 * len + 3;
    char* text = param->value.heap = new char[param->size];
    *text++ = '\\';
    *text++ = 'x';
    for (size_t i = 0; i < len; i++) {
        *text++ = hex[data[i] >> 4];
        *text++ = hex[data[i] & 15];
    }
    *text = 0;
    return param;
}

PSQLStatementParam::~PSQLStatementParam()
{
    if (type == Text || type == Bytea) delete[] value.heap;
}

void PSQLStatementParam::Release()
{
    // The object deletes itself, and its heap string with it, when the count reaches zero.
    if (--refCount == 0) delete this;
}

char const* PSQLStatementParam::Value() const
{
    // A size of 0 marks NULL whatever the type, and libpq takes a null value pointer as SQL NULL.
    if (!size) return nullptr;
    return type == Text || type == Bytea ? value.heap : value.inline_;
}

int PSQLStatementParam::Length() const
{
    switch (type) {
    case Text: return size ? int(size) : 0;
    // Bytea counts the encoded text without its NUL: 3 bytes give 8.
    case Bytea: return size ? int(2 * dataSize + 2) : 0;
    default: return int(size);
    }
}

#pragma once
// One reference-counted parameter value of a prepared statement, in the form
// handed to libpq: numbers in binary (big-endian), text and bytea in text form.
// Copies of a statement share their values; a new value replaces the object in
// one copy only.

#include <cstddef>
#include <cstdint>

class PSQLStatementParam {
public:
    enum Type : unsigned { Null = 0, Text = 1, Int32 = 2, Int64 = 3, Bytea = 4, Double = 5 };

    // A NULL of the given type: the initial value of a slot.
    explicit PSQLStatementParam(Type type) : type(type) {}
    static PSQLStatementParam* NewText(char const* text);
    static PSQLStatementParam* NewInt32(int32_t value);
    static PSQLStatementParam* NewInt64(int64_t value);
    static PSQLStatementParam* NewDouble(double value);
    // "\x" and two lower-case hex digits per byte.
    static PSQLStatementParam* NewBytea(unsigned char const* data, size_t len);

    void Retain() { refCount++; }
    // Frees the object when the last holder lets go.
    void Release();

    Type GetType() const { return type; }
    unsigned GetRefCount() const { return refCount; }
    // Null for SQL NULL.
    char const* Value() const;
    int Length() const;
    // 0 text, 1 binary.
    int Format() const { return type == Text || type == Bytea ? 0 : 1; }

private:
    PSQLStatementParam(PSQLStatementParam const&) = delete;
    PSQLStatementParam& operator=(PSQLStatementParam const&) = delete;
    ~PSQLStatementParam();

    unsigned refCount = 1;
    Type const type;
    size_t size = 0;  // bytes held, 0 for NULL; text includes its NUL
    union {
        char* heap;  // Text, Bytea
        char inline_[8];
    } value = {nullptr};
    size_t dataSize = 0;  // Bytea: the bytes encoded
};

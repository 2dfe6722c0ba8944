#pragma once
// An owned copy of a text that may be null (SQL NULL, an absent value), kept
// past the dataset or the caller's string it came from.

#include <string>

class NullableText {
public:
    NullableText() = default;
    explicit NullableText(char const* value) { Set(value); }

    void Set(char const* value);
    // Null when set from null; valid until the next Set or the object's end.
    char const* Get() const { return isNull ? nullptr : value.c_str(); }
    bool IsNull() const { return isNull; }

private:
    std::string value;
    bool isNull = true;
};

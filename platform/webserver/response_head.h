#pragma once
// Builds the head of one HTTP/1.1 response in a buffer that is kept and
// reused across the responses of a connection. Field names must be tokens and
// values must not hold CR, LF or NUL: what an app hands over as a header field
// never splits the head, and a refused field leaves the head as it was.

#include <cstddef>
#include <cstdint>

class ResponseHead {
public:
    // Heads beyond this are refused (the app's fields make up most of a large head).
    static constexpr size_t maxLength = 32768;

    ResponseHead() = default;
    ResponseHead(ResponseHead const&) = delete;
    ResponseHead& operator=(ResponseHead const&) = delete;
    ~ResponseHead();

    // Begins a new head with the status line; the reason phrase is the standard one.
    void Start(unsigned status);
    // False for a name that is not a token or a value with CR, LF or NUL.
    bool Field(char const* name, char const* value);
    bool Field(char const* name, size_t nameLength, char const* value, size_t valueLength);
    void Number(char const* name, uint64_t value);
    // "Date:" with the current time in the form of RFC 9110 (IMF-fixdate).
    void Date();
    // Adds the empty line. False when the head grew past maxLength (it is then unusable).
    bool Finish();

    char const* Data() const { return buffer; }
    size_t Length() const { return length; }

    static bool IsToken(char const* text, size_t length);
    static bool IsFieldValue(char const* text, size_t length);

private:
    void Append(char const* text, size_t count);

    char* buffer = nullptr;
    size_t length = 0;
    size_t size = 0;
    bool overflow = false;
};

// The reason phrase of a status code ("Unknown" for codes without one).
char const* ReasonPhrase(unsigned status);

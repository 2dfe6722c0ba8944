#pragma once
// A statement built piece by piece from SQL templates in a buffer that grows, so
// that no part of it is ever cut. Run it with ExecSQL(user, flags, "%q", Text()):
// the connection refuses a text longer than its command buffer as a failed
// command, so a statement is either run whole or not at all.

#include <cstdarg>
#include <cstddef>
#include <vector>

class IDatabase;

class SqlText {
public:
    // Formats with the templates of `database` (db/query_print.h), which must
    // outlive this object.
    explicit SqlText(IDatabase* database);

    // Appends the formatted template. Any directive but "%du" may be used: a
    // bytea literal that does not fit is dropped by the formatter instead of cut,
    // which this buffer cannot tell from a complete result.
    void Append(char const* format, ...);
    void AppendV(char const* format, va_list args);

    char const* Text() const { return buffer.data(); }

private:
    IDatabase* const database;
    std::vector<char> buffer;
    size_t length = 0;
};

#pragma once
// The SQL template formatter. Directives take their values from the arguments
// in order:
//   %%            "%"
//   %s  char*     'text' with single quotes doubled; null gives NULL
//   %S  char*     "text" (a quoted identifier) with single quotes doubled; null gives NULL
//   %n  char*     text with single quotes doubled, no quotes; null gives NULL
//   %e  char*     as %n, plus a backslash before every % and _ (a LIKE pattern)
//   %q  char*     text verbatim: only for SQL fragments the program builds itself
//   %b  int       TRUE or FALSE
//   %i  %u        32-bit value, printed signed
//   %lli %llu     64-bit value, printed signed
//   %du uchar*, size_t   a bytea literal '\x<hex>'
//   %pi %pu int*, %plli %pllu long long*, %pb bool*   NULL for a null pointer
// Every value but %q's is quoted or escaped, so outside text cannot change the
// statement.

#include <cstdarg>
#include <cstddef>

struct QueryPrintStatus {
    // False when the output was cut to fit the buffer.
    bool complete = true;
    // The unknown directive as the log shows it ("'x'", "'dx'", "'lxy'", "p'x'",
    // "pl'xy'"); empty when all were known. Formatting stops there.
    char unknown[8] = {};
};

// Writes at most size - 1 characters and a NUL; returns the length written.
// Quoted output is cut where the room ends; a %du literal that does not fit
// whole ends the formatting.
size_t QueryPrintV(char* buffer, size_t size, char const* format, va_list args, QueryPrintStatus& status);

// Copies `value` with a backslash before every % and _ (no quote doubling).
// `size` must hold the worst case, 2 * strlen(value) + 1. Returns the length.
size_t EscapeSearchLiterals(char const* value, char* buffer, size_t size);

#include <string>

// Appends one formatted piece (at most 8191 characters) to a statement being
// assembled; false when the piece had to be cut.
bool AppendQuery(std::string& out, char const* format, ...);

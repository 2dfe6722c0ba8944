#pragma once
// The assertion path, for programming errors only: logs "ASSERT: <message>
// (<function>:<line>)", syncs, raises SIGSEGV for a core dump, then aborts.
// Nothing that outside input can reach may end here.

[[noreturn]] void AssertionFailed(char const* message, char const* function, unsigned line);

#define FATAL(message) AssertionFailed((message), __func__, __LINE__)
#define ASSERT(condition, message)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) FATAL(message);                                                                              \
    } while (0)

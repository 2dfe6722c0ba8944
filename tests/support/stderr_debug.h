#pragma once
// Death tests match what the dying child wrote to stderr, while the process
// log writes to standard output. Call LogToStderr() inside the death-test
// statement so that assertion texts reach the matcher.

#include <cstdio>

#include "runtime/debug.h"

class StderrDebug : public IDebug {
public:
    void printf(char const* format, ...) override
    {
        va_list args;
        va_start(args, format);
        appPrintfV(nullptr, nullptr, format, args);
        va_end(args);
    }
    void hexdump(void const*, unsigned long) override {}
    void appPrintf(char const*, char const*, char const* format, ...) override
    {
        va_list args;
        va_start(args, format);
        appPrintfV(nullptr, nullptr, format, args);
        va_end(args);
    }
    void appPrintfV(char const*, char const*, char const* format, va_list args) override
    {
        vfprintf(stderr, format, args);
        fputc('\n', stderr);
    }
    void appHexdump(char const*, char const*, void const*, unsigned long) override {}
    void SetLogging(bool) override {}
    void SetHexdump(bool) override {}
};

inline void LogToStderr()
{
    static StderrDebug log;
    debug = &log;
}

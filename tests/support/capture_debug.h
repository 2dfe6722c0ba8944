#pragma once
// Stands in for the process log while a test runs, keeping every line (without
// the time stamp) so that the test can assert what was logged.

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/debug.h"

class CaptureDebug : public IDebug {
public:
    CaptureDebug() : saved(debug) { debug = this; }
    ~CaptureDebug() override { debug = saved; }

    void printf(char const* format, ...) override
    {
        va_list args;
        va_start(args, format);
        Add(nullptr, nullptr, format, args);
        va_end(args);
    }
    void hexdump(void const*, unsigned long) override {}
    void appPrintf(char const* name, char const* domain, char const* format, ...) override
    {
        va_list args;
        va_start(args, format);
        Add(name, domain, format, args);
        va_end(args);
    }
    void appPrintfV(char const* name, char const* domain, char const* format, va_list args) override
    {
        Add(name, domain, format, args);
    }
    void appHexdump(char const*, char const*, void const*, unsigned long) override {}
    void SetLogging(bool) override {}
    void SetHexdump(bool) override {}

    bool Contains(std::string const& text) const
    {
        for (auto const& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> lines;

private:
    void Add(char const* name, char const* domain, char const* format, va_list args)
    {
        char text[4096];
        vsnprintf(text, sizeof(text), format, args);
        lines.push_back(name && domain ? std::string(name) + "@" + domain + " " + text : std::string(text));
    }

    IDebug* const saved;
};

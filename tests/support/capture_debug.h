#pragma once
// Stands in for the process log while a test runs, keeping every line (without
// the time stamp) and the bytes of every hex dump, so that the test can assert
// what was logged. Lines may come from another thread while the test asks.

#include <cstdio>
#include <mutex>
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
    void appHexdump(char const*, char const*, void const* data, unsigned long length) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        dumped.append(static_cast<char const*>(data), length);
    }
    void SetLogging(bool) override {}
    void SetHexdump(bool) override {}

    bool Contains(std::string const& text) const
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (auto const& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    bool Dumped(std::string const& text) const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return dumped.find(text) != std::string::npos;
    }

    std::vector<std::string> lines;
    std::string dumped;

private:
    void Add(char const* name, char const* domain, char const* format, va_list args)
    {
        char text[4096];
        vsnprintf(text, sizeof(text), format, args);
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(name && domain ? std::string(name) + "@" + domain + " " + text : std::string(text));
    }

    IDebug* const saved;
    mutable std::mutex mutex;
};

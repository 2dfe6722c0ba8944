#pragma once
// The process log. `debug` exists from static initialisation until main()
// deletes it last, so every constructor and destructor may log through it.

#include <cstdarg>
#include <cstdint>

class IDebug {
public:
    // The process singleton, created on first call (thread-safe) and stored in `debug`.
    static IDebug* Create();

    virtual ~IDebug() {}
    // One time-stamped line. Any thread may call these.
    virtual void printf(char const* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // One line per 16 bytes; nothing when logging or hex dumps are off or data is null.
    virtual void hexdump(void const* data, unsigned long length) = 0;
    // One line prefixed "name@domain " when both are non-empty.
    virtual void appPrintf(char const* appName, char const* appDomain, char const* format, ...)
        __attribute__((format(printf, 4, 5))) = 0;
    virtual void appPrintfV(char const* appName, char const* appDomain, char const* format, va_list args) = 0;
    virtual void appHexdump(char const* appName, char const* appDomain, void const* data, unsigned long length) = 0;
    virtual bool IsDebuggerPresent() { return false; }
    // Remembers the loop (an IIoMux*) and, with a log file open, reopens it on SIGHUP.
    virtual void SetIIoMux(void* ioMux) { (void)ioMux; }
    virtual void ReOpenLogFile() {}
    virtual void SetLogging(bool on) = 0;
    virtual void SetHexdump(bool on) = 0;
    // Total budget of the rotated files; each file gets a fifth.
    virtual void SetLogFileSize(long total) { (void)total; }
    // Time of the marker of the core dump found at start, 0 when none.
    virtual long long IsCoreDumped() { return 0; }
};

extern IDebug* debug;

#pragma once
// The process log behind `debug`: time-stamped lines into rotating files under
// <logRoot><program>/ (standard output when that folder is missing or a debugger
// is attached), and at start a crash report of a new core dump of a previous run.

#include <pthread.h>
#include <cstdio>
#include <string>

#include "runtime/debug.h"
#include "runtime/iomux.h"

class Debug : public IDebug, public ISignalConsumer {
public:
    static constexpr long defaultFileLimit = 1048576;
    static constexpr int maxLogFiles = 5;
    static constexpr int maxCrashReports = 2;

    // The roots end with "/". The process singleton uses "/var/log/apps/" and
    // "/var/log/core_dumps/"; tests point them at folders of their own.
    Debug(char const* logRoot, char const* coreRoot);
    ~Debug() override;

    void printf(char const* format, ...) override __attribute__((format(printf, 2, 3)));
    void hexdump(void const* data, unsigned long length) override;
    void appPrintf(char const* appName, char const* appDomain, char const* format, ...) override
        __attribute__((format(printf, 4, 5)));
    void appPrintfV(char const* appName, char const* appDomain, char const* format, va_list args) override;
    void appHexdump(char const* appName, char const* appDomain, void const* data, unsigned long length) override;
    bool IsDebuggerPresent() override { return debuggerPresent; }
    void SetIIoMux(void* ioMux) override;
    void ReOpenLogFile() override;
    void SetLogging(bool on) override { logging = on; }
    void SetHexdump(bool on) override { hexdumps = on; }
    void SetLogFileSize(long total) override { fileLimit = total / maxLogFiles; }
    long long IsCoreDumped() override { return coreDumped; }

    void OnSignal(int signal) override;

    char const* ProgramName() const { return program.c_str(); }
    std::string const& LogFolder() const { return folder; }

private:
    void Line(char const* appName, char const* appDomain, char const* format, va_list args);
    void Hexdump(char const* appName, char const* appDomain, void const* data, unsigned long length);
    void Write(char const* text, size_t length);
    void OpenFile(bool crashReport);
    bool CreateFile(char const* suffix);
    void CheckCoreDump();
    static bool DebuggerAttached();

    std::string program;
    std::string folder;  // <logRoot><program>/
    std::string coreRoot;
    FILE* file = nullptr;
    long fileBytes = 0;
    long fileLimit = defaultFileLimit;
    bool rotating = false;
    bool crashMode = false;
    bool logging = true;
    bool hexdumps = true;
    bool debuggerPresent = false;
    IIoMux* iomux = nullptr;
    long long coreDumped = 0;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

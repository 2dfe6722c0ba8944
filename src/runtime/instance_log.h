#pragma once
// The logging mix-in of every per-instance component: lines carry the
// instance's name and domain and are written only for the enabled flag bits.

#include <cstdint>

enum LogFlags : uint64_t {
    LOG_DATABASE = 0x2,
    LOG_DBFILES = 0x4,
    LOG_DNS = 0x8,
    LOG_FILE_SYSTEM = 0x20,
    LOG_HTTP_CLIENT = 0x80,
    LOG_TLS = 0x400,
    LOG_TCP = 0x800,
    LOG_LOCAL_SOCKET = 0x1000,
    LOG_WEBSERVER_REQUEST = 0x2000,
    LOG_WEBSERVER = 0x4000,
    LOG_APP_WEBSOCKET = 0x8000,
};

class IInstanceLog {
public:
    virtual ~IInstanceLog() {}
    virtual char const* GetAppName() const = 0;
    virtual char const* GetAppDomain() const = 0;
    // Formats nothing unless (logFlags & flag) is non-zero.
    void Log(LogFlags flag, char const* format, ...) __attribute__((format(printf, 3, 4)));

    uint64_t logFlags = 0;
};

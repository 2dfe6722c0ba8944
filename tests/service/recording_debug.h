#pragma once
// The captured log, also recording the settings the service changes on it and
// whose data it would hex-dump.

#include <string>
#include <vector>

#include "support/capture_debug.h"

class RecordingDebug : public CaptureDebug {
public:
    void appHexdump(char const* name, char const*, void const* data, unsigned long length) override
    {
        hexdumps.push_back(std::string(name ? name : "") + ":" +
                           std::string(static_cast<char const*>(data), length));
    }
    void SetHexdump(bool on) override { settings.push_back(on ? "hexdump on" : "hexdump off"); }
    void SetLogFileSize(long total) override { settings.push_back("log size " + std::to_string(total)); }
    void ReOpenLogFile() override { settings.push_back("reopen"); }

    // "<app name>:<data>" for each dump asked for.
    std::vector<std::string> hexdumps;
    std::vector<std::string> settings;
};

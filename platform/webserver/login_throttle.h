#pragma once
// Slows down password guessing at the stand-in platform's login. Failed
// attempts are counted per key (the client's address, and the user name
// tried); from the fifth failure in a row on, each failure locks the key for
// twice as long as the one before, starting at two seconds and never longer
// than maxLock. A success clears the key; a key without failures for
// `forgetAfter` seconds starts afresh. Times are in seconds of a monotonic clock.

#include <cstddef>

#include "platform/webserver/recent_table.h"

class LoginThrottle {
public:
    static constexpr unsigned freeFailures = 4;
    static constexpr long long maxLock = 900;
    static constexpr long long forgetAfter = 3600;

    explicit LoginThrottle(size_t capacity = 4096) : table(capacity) {}

    // Seconds until `key` may try again; 0 when it may try now.
    long long Wait(char const* key, long long now);
    void Failed(char const* key, long long now);
    void Succeeded(char const* key);

private:
    struct Entry;
    Entry* Find(char const* key, long long now);

    RecentTable table;
};

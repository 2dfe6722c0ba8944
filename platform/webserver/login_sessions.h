#pragma once
// The browser sessions of the stand-in platform's users: a random token of
// 32 bytes, sent as an HttpOnly cookie, names the user it was made for. A
// session ends when its user logs out, after `idleLimit` seconds unused, after
// `ageLimit` seconds in any case, or when the table is full and it is the one
// unused longest. Times are in seconds of a monotonic clock.

#include <cstddef>

#include "platform/webserver/recent_table.h"

class LoginSessions {
public:
    static constexpr size_t tokenLength = 64;
    static constexpr long long idleLimit = 12 * 3600;
    static constexpr long long ageLimit = 7 * 24 * 3600;

    explicit LoginSessions(size_t capacity = 10000) : table(capacity) {}

    // A new session of `sip`; its token (hexadecimal) goes to `token`. False
    // when the system gives no random bytes.
    bool Create(char const* sip, long long now, char (&token)[tokenLength + 1]);
    // The SIP name of the live session of `token`, valid until the next call
    // that changes the sessions; null when there is none.
    char const* Find(char const* token, long long now);
    void End(char const* token);
    size_t Count() const { return table.Count(); }

private:
    struct Entry;
    Entry* Lookup(char const* token);

    RecentTable table;
};

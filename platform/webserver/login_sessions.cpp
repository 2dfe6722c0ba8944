/*
 * Keeps browser sessions in a RecentTable keyed by KeyOf of the token. Create makes a hex token
 * from system random bytes. Find checks both limits only when a token is used, removing an expired
 * session or refreshing its use time. End removes a session.
 */
#include "platform/webserver/login_sessions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/secure_random.h"

struct LoginSessions::Entry : public RecentEntry {
    std::string sip;
    long long created = 0;
    long long used = 0;
};

bool LoginSessions::Create(char const* sip, long long now, char (&token)[tokenLength + 1])
{
    // With tokenLength 64 this is 32 random bytes, each written as two hex digits: 64 characters
    // plus the terminator.
    unsigned char bytes[tokenLength / 2];
    if (!SecureRandom::Fill(bytes, sizeof(bytes))) return false;
    // Size 3 allows two digits and a NUL. The last call puts its NUL at token[64], which ends the
    // string.
    for (size_t i = 0; i < sizeof(bytes); i++) snprintf(token + 2 * i, 3, "%02x", bytes[i]);
    unsigned char key[RecentEntry::keySize];
    // The entry keeps no copy of the token, so only the key made from it can find the session.
    RecentTable::KeyOf(token, tokenLength, key);
    Entry* entry = new Entry;
    entry->sip = sip;
    entry->created = entry->used = now;
    table.Insert(entry, key);
    return true;
}

LoginSessions::Entry* LoginSessions::Lookup(char const* token)
{
    // Rejects tokens of the wrong length before any key is made.
    if (!token || strlen(token) != tokenLength) return nullptr;
    unsigned char key[RecentEntry::keySize];
    RecentTable::KeyOf(token, tokenLength, key);
    return static_cast<Entry*>(table.Find(key));
}

char const* LoginSessions::Find(char const* token, long long now)
{
    Entry* entry = Lookup(token);
    if (!entry) return nullptr;
    // Expiry is checked only here. For example, a session last used at 1000 and looked up at 1000
    // + idleLimit + 1 is removed.
    if (now - entry->used > idleLimit || now - entry->created > ageLimit) {
        table.Remove(entry);
        return nullptr;
    }
    entry->used = now;
    table.Touch(entry);
    return entry->sip.c_str();
}

void LoginSessions::End(char const* token)
{
    if (Entry* entry = Lookup(token)) table.Remove(entry);
}

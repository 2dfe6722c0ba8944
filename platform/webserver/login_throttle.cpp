/*
 * Counts failed logins per key string in a RecentTable. The first freeFailures failures cost
 * nothing. After that, each further failure doubles the lock, up to maxLock. An entry whose last
 * failure is older than forgetAfter is dropped at its next lookup, so the count starts over.
 */
#include "platform/webserver/login_throttle.h"

#include <cstring>

struct LoginThrottle::Entry : public RecentEntry {
    unsigned failures = 0;
    long long lastFailure = 0;
    long long lockedUntil = 0;
};

LoginThrottle::Entry* LoginThrottle::Find(char const* key, long long now)
{
    unsigned char digest[RecentEntry::keySize];
    RecentTable::KeyOf(key, strlen(key), digest);
    Entry* entry = static_cast<Entry*>(table.Find(digest));
    // Stale entries are removed on lookup, not by a timer.
    if (entry && now - entry->lastFailure > forgetAfter) {
        table.Remove(entry);
        entry = nullptr;
    }
    return entry;
}

long long LoginThrottle::Wait(char const* key, long long now)
{
    Entry* entry = Find(key, now);
    return entry && entry->lockedUntil > now ? entry->lockedUntil - now : 0;
}

void LoginThrottle::Failed(char const* key, long long now)
{
    Entry* entry = Find(key, now);
    if (!entry) {
        entry = new Entry;
        unsigned char digest[RecentEntry::keySize];
        RecentTable::KeyOf(key, strlen(key), digest);
        table.Insert(entry, digest);
    }
    table.Touch(entry);
    entry->failures++;
    entry->lastFailure = now;
    // Failures up to freeFailures set no lock.
    if (entry->failures <= freeFailures) return;
    unsigned doublings = entry->failures - freeFailures;
    // Example: failures = freeFailures + 3 gives 3 doublings and an 8-second lock. From 10
    // doublings on, maxLock is used directly, which also keeps the shift small.
    long long lock = doublings >= 10 ? maxLock : 1LL << doublings;
    entry->lockedUntil = now + (lock < maxLock ? lock : maxLock);
}

void LoginThrottle::Succeeded(char const* key)
{
    unsigned char digest[RecentEntry::keySize];
    RecentTable::KeyOf(key, strlen(key), digest);
    // A success removes the entry whatever its age, clearing both the count and any lock.
    if (RecentEntry* entry = table.Find(digest)) table.Remove(entry);
}

/*
 * Keeps each entry in two structures at once: a btree ordered by the 32 digest bytes for lookup,
 * and a list whose front is the entry touched longest ago. Insert evicts that front entry when the
 * table is full, and Touch moves an entry to the back.
 */
#include "platform/webserver/recent_table.h"

#include <cstring>

#include "crypto/hash.h"
#include "runtime/assertion.h"

int RecentEntry::btree_compare(void* other)
{
    // Both overloads compare the raw digest bytes, so a lookup by bare key and an insertion by
    // entry sort the same way.
    return memcmp(other, key, keySize);
}

int RecentEntry::btree_compare(btree* other)
{
    return btree_compare(static_cast<RecentEntry*>(other)->key);
}

RecentTable::~RecentTable()
{
    while (RecentEntry* entry = order.front()) Remove(entry);
}

void RecentTable::KeyOf(void const* text, size_t length, unsigned char (&key)[RecentEntry::keySize])
{
    hash sha;
    sha.init(HASH_SHA256);
    sha.update(text, length);
    sha.final(key);
}

RecentEntry* RecentTable::Find(unsigned char const (&key)[RecentEntry::keySize]) const
{
    return static_cast<RecentEntry*>(btree::btree_find(root, key));
}

void RecentTable::Insert(RecentEntry* entry, unsigned char const (&key)[RecentEntry::keySize])
{
    ASSERT(capacity > 0, "RecentTable::Insert without capacity");
    // With capacity 2 holding A then B, inserting C first removes A, so count never exceeds
    // capacity; the assertion keeps a zero capacity from evicting from an empty list.
    if (count == capacity) Remove(order.front());
    memcpy(entry->key, key, RecentEntry::keySize);
    root = btree::btree_put(root, entry);
    order.append(entry);
    count++;
}

void RecentTable::Touch(RecentEntry* entry)
{
    order.remove(entry);
    order.append(entry);
}

void RecentTable::Remove(RecentEntry* entry)
{
    root = btree::btree_get(root, entry);
    order.remove(entry);
    count--;
    delete entry;
}

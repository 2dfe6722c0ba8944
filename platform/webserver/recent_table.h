#pragma once
// A bounded table of entries keyed by the SHA-256 of a secret or a name, kept
// in the order they were last touched: when it is full, a new entry pushes out
// the one untouched longest. Lookups go by the digest, so the time they take
// tells nothing about the secret. The table owns its entries and deletes them.

#include <cstddef>

#include "util/btree.h"
#include "util/list.h"

class RecentEntry : public btree, public istd::listElement<RecentEntry> {
public:
    static constexpr size_t keySize = 32;

    ~RecentEntry() override {}
    unsigned char const* Key() const { return key; }

    int btree_compare(void* other) override;
    int btree_compare(btree* other) override;

private:
    friend class RecentTable;
    unsigned char key[keySize] = {};
};

class RecentTable {
public:
    explicit RecentTable(size_t capacity) : capacity(capacity) {}
    RecentTable(RecentTable const&) = delete;
    RecentTable& operator=(RecentTable const&) = delete;
    ~RecentTable();

    // The digest under which `text` of `length` bytes is kept.
    static void KeyOf(void const* text, size_t length, unsigned char (&key)[RecentEntry::keySize]);
    RecentEntry* Find(unsigned char const (&key)[RecentEntry::keySize]) const;
    // Takes `entry` (in no table) under `key`, which must not be in the table;
    // the entry untouched longest goes first when the table is full.
    void Insert(RecentEntry* entry, unsigned char const (&key)[RecentEntry::keySize]);
    // Marks `entry` as the one touched last.
    void Touch(RecentEntry* entry);
    // Deletes `entry`.
    void Remove(RecentEntry* entry);
    // The entry untouched longest; null when the table is empty.
    RecentEntry* Oldest() const { return order.front(); }
    size_t Count() const { return count; }

private:
    size_t const capacity;
    size_t count = 0;
    btree* root = nullptr;
    istd::list<RecentEntry> order;
};

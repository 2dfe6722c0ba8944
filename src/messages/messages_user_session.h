#pragma once
// A user session that an app-object session opened for one of the users it
// acts for. Its key is the secret that file URLs made for that user carry, so
// that the file API can tell them from the app object's own.

#include <cstdint>
#include <string>

#include "util/btree.h"

class MessagesUserSession : public btree {
public:
    // `key` as NewKey draws it.
    MessagesUserSession(uint64_t id, char const* name, uint64_t key)
        : id(id), name(name ? name : ""), key(key)
    {
    }

    // A secret of the shape session keys have: one 32-bit value shifted left
    // by 20 bits, or-ed with a second one, both from the operating system's
    // source of unpredictable values. False, with a log line, when the system
    // cannot deliver: then there is no key to use.
    static bool NewKey(uint64_t& key);

    // The key is the id, an `uint64_t const*`.
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

    uint64_t const id;
    std::string const name;  // the user's SIP name
    uint64_t const key;
};

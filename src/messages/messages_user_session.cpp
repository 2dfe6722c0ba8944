/*
 * Draws random session keys and orders a tree of user sessions by `id`; the second compare
 * overload only passes the other session's id to the first.
 */
#include "messages/messages_user_session.h"

#include <cstdint>

#include "runtime/secure_random.h"

bool MessagesUserSession::NewKey(uint64_t& key)
{
    uint32_t random[2];
    // When Fill fails, `key` is left untouched.
    if (!SecureRandom::Fill(random, sizeof(random))) return false;
    key = (uint64_t(random[0]) << 20) | random[1];
    return true;
}

int MessagesUserSession::btree_compare(void* key)
{
    uint64_t k = *static_cast<uint64_t const*>(key);
    return k < id ? -1 : k > id ? 1 : 0;
}

int MessagesUserSession::btree_compare(btree* other)
{
    uint64_t k = static_cast<MessagesUserSession*>(other)->id;
    return btree_compare(&k);
}

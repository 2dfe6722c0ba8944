#pragma once
// An app whose topic a client session's user may read: one entry of the
// session's set of app names, filled at login. The set is a tree ordered by
// byte-wise comparison of the names.

#include <string>

#include "util/btree.h"

class MessagesApp : public btree {
public:
    explicit MessagesApp(std::string name) : name(std::move(name)) {}

    // The key is the name, a `char const*`.
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

    std::string const name;
};

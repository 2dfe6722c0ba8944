#pragma once
// The entry of one user name in a filter registry (AppUpdatesFilters): where
// that user's filters begin in the registry's list, so that an update for one
// user is tested against that user's filters only. The filters of one user
// stand next to each other in the list, the first of them first.
//
// The entry is shared by the user's filters and by the updates meant for that
// user: the first of them makes it, every further one counts, and the release
// that finds the count at 0 removes and frees it.

#include <cstdint>

#include "util/btree.h"

class AppUpdatesFilters;
class AppUpdatesFilterY;

class AppUpdatesUser : public btree {
public:
    // The entry of `name` in `registry`: the existing one, counted once more,
    // or a new one (count 0) put into the registry's tree.
    static AppUpdatesUser* Acquire(AppUpdatesFilters& registry, char const* name);
    // One referrer less; frees the entry when none is left.
    void Release();

    char const* Name() const { return name; }
    // The user's first filter in the registry's list, null when it has none.
    AppUpdatesFilterY* First() const { return first; }

    // Exact comparison of the names.
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

private:
    friend class AppUpdatesFilters;
    friend class AppUpdatesFilterY;
    AppUpdatesUser(AppUpdatesFilters* registry, char const* name);
    ~AppUpdatesUser() override;

    char* const name;
    AppUpdatesFilterY* first = nullptr;
    uint32_t count = 0;  // referrers beyond the first
    AppUpdatesFilters* registry;
};

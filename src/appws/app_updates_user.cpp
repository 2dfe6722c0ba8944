/*
 * Shares one entry per user name among filters and updates: Acquire finds or makes the entry, and
 * Release counts down and frees it.
 */
#include "appws/app_updates_user.h"

#include <cstdlib>
#include <cstring>

#include "appws/app_updates_filters.h"
#include "util/str.h"

AppUpdatesUser::AppUpdatesUser(AppUpdatesFilters* registry, char const* name)
    : name(str::malloc_strcpy(name)), registry(registry)
{}

AppUpdatesUser::~AppUpdatesUser() { free(name); }

AppUpdatesUser* AppUpdatesUser::Acquire(AppUpdatesFilters& registry, char const* name)
{
    auto user = static_cast<AppUpdatesUser*>(btree::btree_find(registry.users, name));
    if (user) {
        // The count starts at 0 for the first referrer. For example, two filters and one update
        // give a count of 2, and the third Release deletes the entry.
        user->count++;
        return user;
    }
    user = new AppUpdatesUser(&registry, name);
    registry.users = btree::btree_put(registry.users, user);
    return user;
}

void AppUpdatesUser::Release()
{
    if (count > 0) {
        count--;
        return;
    }
    // The entry is taken out of the tree before it is freed, so no later lookup finds it.
    registry->users = btree::btree_get(registry->users, this);
    delete this;
}

int AppUpdatesUser::btree_compare(void* key) { return strcmp(static_cast<char const*>(key), name); }

int AppUpdatesUser::btree_compare(btree* other) { return strcmp(static_cast<AppUpdatesUser*>(other)->name, name); }

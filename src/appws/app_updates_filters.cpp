/*
 * Keeps the registry's filter list and its user entries in step: Enter takes one user reference
 * for each filter with a user, and Leave drops it.
 */
#include "appws/app_updates_filters.h"

#include "appws/app_updates_filter.h"
#include "appws/app_updates_user.h"
#include "runtime/assertion.h"

AppUpdatesFilters::~AppUpdatesFilters()
{
    ASSERT(updates == 0, "AppUpdatesFilters destroyed while updates refer to it");
    while (AppUpdatesFilterY* filter = filters.front()) Leave(filter);
}

AppUpdatesFilterY* AppUpdatesFilters::First() const { return filters.front(); }

void AppUpdatesFilters::Enter(AppUpdatesFilterY* filter, char const* name)
{
    if (!name) {
        filters.append(filter);
        return;
    }
    AppUpdatesUser* user = AppUpdatesUser::Acquire(*this, name);
    if (user->first)
        filters.insertBefore(filter, user->first);
    else
        filters.append(filter);
    // The new filter stands before the user's previous first, which keeps the user's filters
    // together with the newest first.
    user->first = filter;
    filter->user = user;
}

void AppUpdatesFilters::Leave(AppUpdatesFilterY* filter)
{
    if (AppUpdatesUser* user = filter->user) {
        if (user->first == filter) {
            AppUpdatesFilterY* next = filter->goNext();
            // If the next filter belongs to another user, or none follows, the user has no filter
            // left here.
            user->first = next && next->user == user ? next : nullptr;
        }
        filter->user = nullptr;
        user->Release();
    }
    filters.remove(filter);
}

#include "appws/app_update.h"

#include "appws/app_updates_filters.h"
#include "appws/app_updates_user.h"

AppUpdate::AppUpdate(AppUpdatesFilters& registry, char const* user)
    : registry(registry), user(user ? AppUpdatesUser::Acquire(registry, user) : nullptr)
{
    registry.updates++;
}

AppUpdate::~AppUpdate()
{
    if (user) user->Release();
    registry.updates--;
}

void AppUpdate::Release()
{
    // Out of the fan-out's queue means that its pass has ended.
    if (--count == 0 && !getList()) delete this;
}

/*
 * Registers a filter first with its session and then with its registry, orders filters in the
 * session's tree by registry, src and address, and undoes each step when the filter is deleted.
 */
#include "appws/app_updates_filter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "appws/app_updates_filters.h"
#include "appws/app_updates_queued.h"
#include "appws/app_updates_session.h"
#include "util/str.h"

namespace {

template <class P> int ComparePointers(P const* a, P const* b)
{
    uintptr_t x = reinterpret_cast<uintptr_t>(a);
    uintptr_t y = reinterpret_cast<uintptr_t>(b);
    // Returns -1, 0 or 1 by address; for example, a below b gives -1.
    return x < y ? -1 : x > y;
}

// Order of two keys: registry, then src (none first), then, between two
// without src, the filter.
int CompareKeys(AppUpdatesFilterY::Key const& a, AppUpdatesFilterY::Key const& b)
{
    if (int c = ComparePointers(a.registry, b.registry)) return c;
    if (a.src && b.src) return strcmp(a.src, b.src);
    if (a.src || b.src) return a.src ? 1 : -1;
    return ComparePointers(a.filter, b.filter);
}

}  // namespace

AppUpdatesFilterY::AppUpdatesFilterY(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src,
                                     char const* user)
    : registry(&registry), session(session), src(str::malloc_strcpy(src))
{
    // Only a filter the session took enters the registry, so an unregistered filter has no user
    // and stands in no list.
    registered = session->AdoptFilter(this);
    if (registered) registry.Enter(this, user);
}

AppUpdatesFilterY::~AppUpdatesFilterY()
{
    while (!queued.empty()) delete static_cast<AppUpdatesQueued*>(queued.front());
    if (registered) session->ReleaseFilter(this);
    // The registry may have dropped the filter already when the registry was destroyed.
    if (getList()) registry->Leave(this);
    free(src);
}

int AppUpdatesFilterY::btree_compare(void* key) { return CompareKeys(*static_cast<Key const*>(key), OwnKey()); }

int AppUpdatesFilterY::btree_compare(btree* other)
{
    return CompareKeys(static_cast<AppUpdatesFilterY*>(other)->OwnKey(), OwnKey());
}

#pragma once
// A registry of live-update filters: one per kind of update of an app
// instance. It keeps the filters in registration order, the filters of one
// user next to each other (the newest first), and the tree of users
// (AppUpdatesUser) that tells where each user's filters begin.
//
// The registry outlives the updates made for it (destroying it while one is
// alive is a programming error). Filters still registered when it goes are
// dropped from it and receive nothing more; their sessions still own them.

#include "util/btree.h"
#include "util/list.h"

class AppUpdatesFilterY;

class AppUpdatesFilters {
public:
    AppUpdatesFilters() = default;
    AppUpdatesFilters(AppUpdatesFilters const&) = delete;
    AppUpdatesFilters& operator=(AppUpdatesFilters const&) = delete;
    ~AppUpdatesFilters();

    // The first filter in the list, null when there is none.
    AppUpdatesFilterY* First() const;

private:
    friend class AppUpdate;
    friend class AppUpdatesUser;
    friend class AppUpdatesFilterY;
    // Puts a new filter into the list: before the first filter of `user`, or
    // at the end (without user, or when the user has no filter here yet).
    void Enter(AppUpdatesFilterY* filter, char const* user);
    // Takes it out again, handing its user's "first" role to the next filter
    // when that is the same user's.
    void Leave(AppUpdatesFilterY* filter);

    istd::list<AppUpdatesFilterY> filters;
    btree* users = nullptr;
    unsigned updates = 0;  // live updates made for this registry
};

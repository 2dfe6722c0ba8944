#pragma once
// One live update (a change the open sessions may want to see): a concrete
// update derives from AppUpdate, is started on the instance's AppUpdates, which
// owns it from then on, and is tested against every filter of its registry
// (or only the filters of one user).
//
// An update lives from StartUpdate until its pass over the filters has ended
// and no waiting delivery (AppUpdatesQueued) refers to it any more; then the
// fan-out deletes it. An update that is never started belongs to its creator.

#include <cstdint>

#include "util/list.h"

class AppUpdatesFilters;
class AppUpdatesUser;

class AppUpdate : public istd::listElement<AppUpdate> {
public:
    // `user` null: for every filter of `registry`; else only for the filters
    // registered there for that user name. The registry outlives the update.
    AppUpdate(AppUpdatesFilters& registry, char const* user);
    ~AppUpdate() override;

    AppUpdatesFilters& Registry() const { return registry; }
    AppUpdatesUser* User() const { return user; }

private:
    friend class AppUpdates;
    friend class AppUpdatesQueued;
    // The delivery count drops; the last one of an update whose pass has
    // ended deletes it.
    void Release();

    AppUpdatesFilters& registry;
    AppUpdatesUser* user;
    uint32_t count = 0;  // waiting deliveries that refer to it
};

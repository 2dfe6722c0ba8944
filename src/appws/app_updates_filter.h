#pragma once
// A live-update filter: it belongs to one session (AppUpdatesSession) and one
// registry (AppUpdatesFilters, one kind of update), decides for each update of
// that registry whether its session wants it (Test), and writes and sends the
// update's message on its session (Send, through SendUpdate).
//
// Registration happens in the constructor: a filter with a src replaces the
// session's filter with the same (registry, src); with a user it joins that
// user's filters. A filter that was not taken (Registered() false: the
// session is closed, or it has maxFilters filters in that registry already)
// is in no list and no tree, receives nothing, and is deleted by its creator.
// A registered filter belongs to its session, which deletes it (a newer
// filter with the same src, AppFilterClose, the close or the end of the
// session); deleting it drops its waiting deliveries.

#include "util/btree.h"
#include "util/list.h"

class AppUpdate;
class AppUpdatesFilters;
class AppUpdatesQueuedFilter;
class AppUpdatesSession;
class AppUpdatesUser;

class AppUpdatesFilterY : public istd::listElement<AppUpdatesFilterY>, public btree {
public:
    // Filters one session may have in one registry.
    static constexpr unsigned maxFilters = 100;

    // `src` identifies the client-side object the filter serves (copied, may be
    // null); `user` (may be null) the user whose updates it is for.
    AppUpdatesFilterY(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src, char const* user);
    ~AppUpdatesFilterY() override;

    // Keyed in its session's tree by (registry, src): the registry's identity
    // first, then src (none before any); filters without src by address.
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

    // Whether the session wants the update. Called by the fan-out only, with
    // updates of this filter's registry.
    virtual bool Test(AppUpdate* update) = 0;
    // Writes the update's message and sends it with the session's SendUpdate
    // (or sends nothing, when there is nothing to say).
    virtual void Send(AppUpdate* update) = 0;

    bool Registered() const { return registered; }
    AppUpdatesSession* Session() const { return session; }
    char const* Src() const { return src; }
    AppUpdatesUser* User() const { return user; }

    // The tree key of a (registry, src) pair; `filter` tells filters without src apart.
    struct Key {
        AppUpdatesFilters const* registry;
        char const* src;
        AppUpdatesFilterY const* filter;
    };

private:
    friend class AppUpdatesFilters;
    friend class AppUpdatesQueued;
    friend class AppUpdatesSession;
    Key OwnKey() const { return {registry, src, this}; }

    AppUpdatesFilters* const registry;
    AppUpdatesSession* const session;
    char* const src;
    AppUpdatesUser* user = nullptr;
    istd::list<AppUpdatesQueuedFilter> queued;  // waiting deliveries of updates to this filter
    bool registered = false;
};

// A filter for one class T of updates (derived from AppUpdate): the registry
// it is made for carries only updates of that class.
template <class T> class AppUpdatesFilter : public AppUpdatesFilterY {
public:
    using AppUpdatesFilterY::AppUpdatesFilterY;
    bool Test(AppUpdate* update) override { return Test(static_cast<T*>(update)); }
    void Send(AppUpdate* update) override { Send(static_cast<T*>(update)); }
    virtual bool Test(T* update) = 0;
    virtual void Send(T* update) = 0;
};

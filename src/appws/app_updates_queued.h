#pragma once
// One delivery of one update to one filter that waits because the filter's
// session has an update on the wire. It stands in two lists at once: its
// session's queue (the session side) and its filter's list of waiting
// deliveries (the filter side), and holds one reference to the update, so a
// waiting session costs this small entry per update and no copy of it.
// Deleting it takes it out of both lists and drops the reference.

#include "util/list.h"

class AppUpdate;
class AppUpdatesFilterY;
class AppUpdatesSession;

class AppUpdatesQueuedSession : public istd::listElement<AppUpdatesQueuedSession> {};
class AppUpdatesQueuedFilter : public istd::listElement<AppUpdatesQueuedFilter> {};

class AppUpdatesQueued : public AppUpdatesQueuedSession, public AppUpdatesQueuedFilter {
public:
    // Appended to the filter's session's queue and to the filter's list.
    AppUpdatesQueued(AppUpdate* update, AppUpdatesFilterY* filter);
    // Touches neither the filter nor the session when they have let go of it
    // already (Detach), so it may outlive the filter.
    ~AppUpdatesQueued() override;
    // Out of both lists; the update is still held.
    void Detach();

    AppUpdate* const update;
    AppUpdatesFilterY* const filter;
    AppUpdatesSession* const session;
};

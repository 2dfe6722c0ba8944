/*
 * Passes queued updates through the filters one at a time: StartUpdate queues an update and
 * schedules a turn, each IoExec tests up to sliceTests filters starting at `cursor`, and EndPass
 * drops the finished update and schedules the next.
 */
#include "appws/app_updates.h"

#include "appws/app_update.h"
#include "appws/app_updates_filter.h"
#include "appws/app_updates_filters.h"
#include "appws/app_updates_session.h"
#include "appws/app_updates_user.h"

AppUpdates::AppUpdates(IIoMux* iomux) : iomux(iomux) {}

AppUpdates::~AppUpdates()
{
    while (AppUpdatesSession* session = sessions.front()) {
        session->updates = nullptr;
        sessions.remove(session);
    }
    // Updates with waiting deliveries go with their last delivery.
    while (AppUpdate* update = queue.front()) {
        queue.remove(update);
        if (update->count == 0) delete update;
    }
}

void AppUpdates::StartUpdate(AppUpdate* update)
{
    queue.append(update);
    Schedule();
}

void AppUpdates::Schedule()
{
    if (scheduled) return;
    scheduled = true;
    iomux->SetExec(this, nullptr);
}

void AppUpdates::IoExec(void*)
{
    scheduled = false;
    AppUpdate* update = queue.front();
    if (!update) return;
    if (!passing) {
        passing = true;
        // If the user has no filters here, `cursor` is null and the pass ends at once.
        cursor = update->user ? update->user->First() : update->registry.First();
    }
    // Example: 25 filters take three turns, testing 10, 10 and 5.
    for (unsigned tests = 0; cursor && tests < sliceTests; tests++) {
        AppUpdatesFilterY* filter = cursor;
        // A user's filters stand together: the first of another ends the pass.
        if (update->user && filter->User() != update->user) {
            cursor = nullptr;
            break;
        }
        // The cursor moves on before Test because Deliver may close the session and delete this
        // filter; FilterGone then moves it past any further filter that goes.
        cursor = filter->goNext();
        if (filter->Test(update)) filter->Session()->Deliver(update, filter);
    }
    if (cursor) return Schedule();
    EndPass();
}

void AppUpdates::EndPass()
{
    AppUpdate* update = queue.front();
    queue.remove(update);
    passing = false;
    cursor = nullptr;
    // If deliveries still wait, the last Release deletes the update, since it is no longer in the
    // queue.
    if (update->count == 0) delete update;
    if (!queue.empty()) Schedule();
}

void AppUpdates::FilterGone(AppUpdatesFilterY* filter)
{
    if (cursor == filter) cursor = filter->goNext();
}

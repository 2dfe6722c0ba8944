/*
 * Ties one waiting delivery to its update's count, its session's queue and its filter's list.
 */
#include "appws/app_updates_queued.h"

#include "appws/app_update.h"
#include "appws/app_updates_filter.h"
#include "appws/app_updates_session.h"

AppUpdatesQueued::AppUpdatesQueued(AppUpdate* update, AppUpdatesFilterY* filter)
    : update(update), filter(filter), session(filter->session)
{
    update->count++;
    session->queue.append(this);
    session->queued++;
    filter->queued.append(this);
}

AppUpdatesQueued::~AppUpdatesQueued()
{
    Detach();
    update->Release();
}

void AppUpdatesQueued::Detach()
{
    // A delivery that is already off the session queue is not counted out of `queued` a second
    // time.
    if (AppUpdatesQueuedSession::getList()) {
        AppUpdatesQueuedSession::remove();
        session->queued--;
    }
    AppUpdatesQueuedFilter::remove();
}

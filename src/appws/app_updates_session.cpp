/*
 * A session adopts filters into its tree and releases them again, takes the fan-out's deliveries
 * through Deliver, and sends one update at a time through SendUpdate. The rest wait in `queue`
 * until AppWebsocketSendResult reports the update in flight as sent. EndUpdates, called on close
 * or overflow, sets `ended` and deletes the filters and the waiting deliveries.
 */
#include "appws/app_updates_session.h"

#include "appws/app_update.h"
#include "appws/app_updates.h"
#include "appws/app_updates_filter.h"
#include "appws/app_updates_queued.h"
#include "runtime/instance_log.h"

AppUpdatesSession::AppUpdatesSession(AppUpdates* updates, IWebserverPlugin* plugin, IInstanceLog* log,
                                     JsonApiContext* jsonApiContext)
    : AppWebsocket(plugin, log, jsonApiContext), updates(updates), sessionId(updates->nextSessionId++)
{
    updates->sessions.append(this);
}

AppUpdatesSession::~AppUpdatesSession() { EndUpdates(); }

bool AppUpdatesSession::SendResponse(json_io& json, char* buffer)
{
    if (!AppWebsocketMessageSend(json, buffer)) return false;
    responseInFlight = true;
    responses++;
    return true;
}

bool AppUpdatesSession::SendUpdate(json_io& json, char* buffer)
{
    // Once the session has ended, a filter's Send puts nothing on the wire and updateInFlight
    // stays false.
    if (ended || !AppWebsocketMessageSend(json, buffer)) return false;
    updateInFlight = true;
    return true;
}

void AppUpdatesSession::AppWebsocketSendResult()
{
    if (responseInFlight) {
        // With two responses unconfirmed, the first confirmation leaves the flag set and the
        // second clears it. Only after that does a confirmation count for the update.
        if (--responses == 0) responseInFlight = false;
        ResponseSent();
    }
    else if (updateInFlight) {
        updateInFlight = false;
        UpdateSent();
    }
}

void AppUpdatesSession::UpdateSent()
{
    // A filter may have nothing to send for its update: go on until one is on
    // the wire or none waits. The delivery leaves both lists before the send,
    // so that the filter may be deleted meanwhile.
    while (!updateInFlight && !queue.empty()) {
        auto delivery = static_cast<AppUpdatesQueued*>(queue.front());
        delivery->Detach();
        delivery->filter->Send(delivery->update);
        delete delivery;
    }
}

void AppUpdatesSession::Deliver(AppUpdate* update, AppUpdatesFilterY* filter)
{
    // Sending directly only when nothing waits keeps the deliveries in the order the fan-out found
    // them.
    if (!updateInFlight && queue.empty()) return filter->Send(update);
    // With maxQueued at 1000, the 1001st delivery closes the session instead of waiting.
    if (queued >= maxQueued) return Overflow();
    new AppUpdatesQueued(update, filter);
}

void AppUpdatesSession::Overflow()
{
    log->Log(LOG_APP_WEBSOCKET, "AppUpdatesSession(%08x)::Deliver more than %u updates waiting, closing", LogId(),
             maxQueued);
    EndUpdates();
    AppWebsocketClose();
}

void AppUpdatesSession::WebsocketCloseComplete(IWebsocket* websocket, ws_close_reason_t reason)
{
    EndUpdates();
    AppWebsocket::WebsocketCloseComplete(websocket, reason);
}

void AppUpdatesSession::EndUpdates()
{
    // This is set first, so any filter made from here on is refused.
    ended = true;
    while (filters) delete static_cast<AppUpdatesFilterY*>(filters);
    while (!queue.empty()) delete static_cast<AppUpdatesQueued*>(queue.front());
}

// ---- filters ----

AppUpdatesFilterY* AppUpdatesSession::AppFilterGet(AppUpdatesFilters& registry, char const* src)
{
    AppUpdatesFilterY::Key key = {&registry, src, nullptr};
    if (src) return static_cast<AppUpdatesFilterY*>(btree::btree_find(filters, &key));
    auto filter = static_cast<AppUpdatesFilterY*>(btree::btree_find_first_left(filters, &key));
    // A key with no src and no filter sorts before every filter of this registry; the check
    // returns only a filter of this registry without src that is found from there.
    return filter && filter->registry == &registry && !filter->src ? filter : nullptr;
}

void AppUpdatesSession::AppFilterClose(AppUpdatesFilters& registry, char const* src)
{
    delete AppFilterGet(registry, src);
}

bool AppUpdatesSession::AdoptFilter(AppUpdatesFilterY* filter)
{
    if (ended) return false;
    // The old filter with the same src goes before the count is taken, so a replacement is
    // accepted at the limit: with 100 filters and one replaced, the count is 99.
    if (filter->src) AppFilterClose(*filter->registry, filter->src);
    if (FilterCount(filter->registry) >= AppUpdatesFilterY::maxFilters) {
        log->Log(LOG_APP_WEBSOCKET, "AppUpdatesSession(%08x)::AdoptFilter more than %u filters, not registered",
                 LogId(), AppUpdatesFilterY::maxFilters);
        return false;
    }
    filters = btree::btree_put(filters, filter);
    return true;
}

void AppUpdatesSession::ReleaseFilter(AppUpdatesFilterY* filter)
{
    // Moves a running pass's cursor off the filter before the filter leaves the tree.
    if (updates) updates->FilterGone(filter);
    filters = btree::btree_get(filters, filter);
}

// The session's filters of one registry stand together in its tree; counting
// stops at the limit.
unsigned AppUpdatesSession::FilterCount(AppUpdatesFilters const* registry) const
{
    AppUpdatesFilterY::Key key = {registry, nullptr, nullptr};
    unsigned count = 0;
    auto filter = static_cast<AppUpdatesFilterY*>(btree::btree_find_first_left(filters, &key));
    // Counting stops at maxFilters, which is enough for the comparison in AdoptFilter.
    while (filter && filter->registry == registry && count < AppUpdatesFilterY::maxFilters) {
        count++;
        key = filter->OwnKey();
        filter = static_cast<AppUpdatesFilterY*>(btree::btree_find_next_left(filters, &key));
    }
    return count;
}

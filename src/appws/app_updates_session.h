#pragma once
// The app websocket of a client session, with its part in the live updates:
// its filters (one tree keyed by registry and src), its queue of deliveries
// waiting while one update is on the wire, and the accounting of the replies
// to its own requests, which bypass that queue.
//
// Send confirmations come in the order of the sends and are counted against
// the responses first (ResponseSent once for each), then against the update
// in flight (UpdateSent, which sends the next waiting delivery).
//
// When the websocket closes the session drops its filters and waiting
// deliveries at once, before the subclass hears AppWebsocketClosed; from then
// on no filter is registered and SendUpdate sends nothing. The same happens
// when more than maxQueued deliveries would wait: the websocket is closed, and
// the client reads afresh when it connects again.

#include <cstdint>

#include "appws/app_websocket.h"
#include "util/btree.h"
#include "util/list.h"

class AppUpdate;
class AppUpdates;
class AppUpdatesFilterY;
class AppUpdatesFilters;
class AppUpdatesQueuedSession;

class AppUpdatesSession : public AppWebsocket, public istd::listElement<AppUpdatesSession> {
public:
    // Deliveries that may wait on one session.
    static constexpr unsigned maxQueued = 1000;

    // Takes the next session id of `updates`, which outlives the session (or
    // lets it go first: the session then receives no further updates). The
    // other arguments go to AppWebsocket.
    AppUpdatesSession(AppUpdates* updates, IWebserverPlugin* plugin, IInstanceLog* log,
                      JsonApiContext* jsonApiContext);
    ~AppUpdatesSession() override;

    // A reply to the session's own request: sent at once, counted until
    // confirmed. False when nothing was sent (see AppWebsocketMessageSend).
    bool SendResponse(json_io& json, char* buffer);
    // A live update; for a filter's Send only. False when nothing was sent.
    bool SendUpdate(json_io& json, char* buffer);
    // The session's filter in `registry` with that src (null: one without src), or null.
    AppUpdatesFilterY* AppFilterGet(AppUpdatesFilters& registry, char const* src);
    // Deletes that filter, if there is one.
    void AppFilterClose(AppUpdatesFilters& registry, char const* src);

    uint64_t SessionId() const { return sessionId; }
    // Responses sent and not yet confirmed.
    uint32_t Responses() const { return responses; }

protected:
    void AppWebsocketSendResult() override;
    // One response was confirmed (Responses() tells whether others are not yet).
    virtual void ResponseSent() = 0;
    // The update in flight was confirmed: the default sends the next waiting one.
    virtual void UpdateSent();
    void WebsocketCloseComplete(IWebsocket* websocket, ws_close_reason_t reason) override;

private:
    friend class AppUpdates;
    friend class AppUpdatesFilterY;
    friend class AppUpdatesQueued;
    // The filter registers with its session: replaces the one with the same
    // src, refuses beyond the limit; true when it was taken into the tree.
    bool AdoptFilter(AppUpdatesFilterY* filter);
    void ReleaseFilter(AppUpdatesFilterY* filter);
    unsigned FilterCount(AppUpdatesFilters const* registry) const;
    // The fan-out found the update for this session's filter.
    void Deliver(AppUpdate* update, AppUpdatesFilterY* filter);
    void Overflow();
    void EndUpdates();
    unsigned LogId() const { return unsigned(reinterpret_cast<uintptr_t>(this)); }

    AppUpdates* updates;
    uint64_t const sessionId;
    btree* filters = nullptr;
    istd::list<AppUpdatesQueuedSession> queue;
    unsigned queued = 0;  // deliveries in `queue`
    bool updateInFlight = false;
    bool responseInFlight = false;
    uint32_t responses = 0;
    bool ended = false;  // no more filters and updates: closed, or over its queue
};

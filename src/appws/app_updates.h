#pragma once
// The live-update fan-out of one app instance. A started update is tested
// against the filters of its registry (or of its one user) and, for each
// filter that accepts it, sent by that filter on its session, or queued there
// while the session has an update on the wire.
//
// Updates pass one at a time, in the order started. A pass tests at most
// sliceTests filters per turn of the event loop and continues on the next, so
// that many sessions never hold up the loop. Filters and sessions may go away
// at any point of a pass: the pass then continues with the next filter.

#include <cstdint>

#include "runtime/iomux.h"
#include "util/list.h"

class AppUpdate;
class AppUpdatesFilterY;
class AppUpdatesSession;

class AppUpdates : public UIoExec {
public:
    // Filters tested per loop turn.
    static constexpr unsigned sliceTests = 10;

    explicit AppUpdates(IIoMux* iomux);
    // Updates not yet passed are deleted; sessions still open receive nothing more.
    ~AppUpdates() override;

    // Takes ownership of `update` and queues it for its pass.
    void StartUpdate(AppUpdate* update);

    // One slice of the current pass.
    void IoExec(void* execContext) override;

private:
    friend class AppUpdatesSession;
    void Schedule();
    void EndPass();
    // A filter leaves its registry: the pass must not test it.
    void FilterGone(AppUpdatesFilterY* filter);

    IIoMux* const iomux;
    istd::list<AppUpdatesSession> sessions;
    istd::list<AppUpdate> queue;       // the first is in its pass
    AppUpdatesFilterY* cursor = nullptr;  // the next filter the pass tests
    bool passing = false;
    bool scheduled = false;
    uint64_t nextSessionId = 1;
};

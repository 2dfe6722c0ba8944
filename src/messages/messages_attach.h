#pragma once
// One attachment download of the instance (TaskAttach), started after a
// post that named files by URL. It runs on whether or not the poster's
// session lives; the instance counts it like a request object, so that its
// stop waits for it, and stops it when the instance stops.

#include <cstdint>

#include "db/task.h"
#include "util/list.h"

class Messages;
class TaskAttach;

class MessagesAttach : public UTask, public istd::listElement<MessagesAttach> {
public:
    // Does nothing without URLs or while the instance is not running.
    static void Start(Messages* instance, uint64_t messageId, char const* attach);
    // Ends the download early (it fails and leaves "attached" unset).
    void Stop();

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    MessagesAttach(Messages* instance, TaskAttach* task);
    ~MessagesAttach() override;
    void End();

    Messages* const instance;
    TaskAttach* const task;
};

#pragma once
// Tasks whose owner goes while their statement still runs. A database request
// cannot be taken back, and a task is the UDatabase its connection will call,
// so it must live until its next report; abandoned, that report deletes it
// and reaches nobody else.

#include "db/task.h"

class AbandonedTasks : public UTask {
public:
    // `task` has been started and reports at least once more (a row, its
    // completion or its failure); from now on it belongs to nobody and is
    // deleted by that report, the rest of its rows dropped.
    static void Abandon(ITask* task);

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;
};

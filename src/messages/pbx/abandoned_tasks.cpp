/*
 * Every abandoned task reports to one shared object at file scope, and each of its three reports
 * deletes the task.
 */
#include "messages/pbx/abandoned_tasks.h"

namespace {

AbandonedTasks abandoned;

}  // namespace

void AbandonedTasks::Abandon(ITask* task)
{
    task->user = &abandoned;
}

void AbandonedTasks::TaskComplete(ITask* task)
{
    delete task;
}

void AbandonedTasks::TaskFailed(ITask* task)
{
    delete task;
}

void AbandonedTasks::TaskProgress(ITask* task, unsigned)
{
    delete task;
}

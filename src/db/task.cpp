/*
 * Passes each report of a task on to its user, and drops it when no user is set.
 */
#include "db/task.h"

void ITask::Complete()
{
    if (user) user->TaskComplete(this);
}

void ITask::Failed()
{
    if (user) user->TaskFailed(this);
}

void ITask::Progress(unsigned int progress)
{
    if (user) user->TaskProgress(this, progress);
}

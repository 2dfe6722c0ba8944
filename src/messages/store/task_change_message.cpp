#include "messages/store/task_change_message.h"

#include "runtime/assertion.h"

TaskChangeMessage::TaskChangeMessage(IDatabase* database, unsigned long long id, char const* requester,
                                     char const* lock)
    : database(database),
      id(id),
      requester(requester ? requester : ""),
      hasRequester(requester != nullptr),
      lock(lock),
      authorize(&this->database, id, requester),
      removeUnused(&this->database)
{
}

void TaskChangeMessage::Start(UTask* user)
{
    this->user = user;
    rolledBack = false;
    if (!id || !hasRequester || !database.Connected()) return Failed();
    database.BeginTransaction(this, lock);
}

void TaskChangeMessage::DatabaseBeginTransactionResult(IDatabase*)
{
    authorize.Start(this);
}

void TaskChangeMessage::TaskComplete(ITask* task)
{
    if (task == &authorize) {
        if (!authorize.GetAuthorized()) return Rollback();
        return Change();
    }
    if (task == &removeUnused) return database.EndTransaction(this, false);
    StepComplete(task);
}

void TaskChangeMessage::StepComplete(ITask*)
{
    FATAL("TaskChangeMessage::TaskComplete");
}

void TaskChangeMessage::RemoveUnused()
{
    removeUnused.Start(this);
}

// A step that failed on the server has had its transaction rolled back, and
// the queue unlocked, by the connection already: this rollback then finds none
// (the connection notes that in its log). It is there for a step that failed
// before reaching the server, which would leave the transaction open.
void TaskChangeMessage::TaskFailed(ITask*)
{
    Rollback();
}

void TaskChangeMessage::Rollback()
{
    rolledBack = true;
    database.EndTransaction(this, true);
}

void TaskChangeMessage::DatabaseEndTransactionResult(IDatabase*)
{
    if (rolledBack)
        Failed();
    else
        Complete();
}

void TaskChangeMessage::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}

#pragma once
// The frame that an edit and a delete of a message share: one transaction,
// begun with table locks, on a DatabaseSwitch of the task's own, so that the
// sub-tasks share it. The requesting user must be the message's stored author
// before anything changes; after the change, the user objects and tags that
// nothing refers to any more are removed; then commit. A refusal or a failed
// step rolls everything back: no partial change survives.

#include <string>

#include "db/database.h"
#include "db/database_switch.h"
#include "db/task.h"
#include "messages/store/task_authorize_update_message.h"
#include "messages/store/task_remove_unused_entities.h"

class TaskChangeMessage : public ITask, public UTask, public UDatabase {
public:
    // Fails at once when the message id is 0, there is no requesting user, or
    // the database is not connected. Completes after the commit; fails after
    // the rollback of a refusal (not the author, no such message) or of a
    // failed step, and on a database error (the connection rolls back).
    void Start(UTask* user) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseBeginTransactionResult(IDatabase* db) override;
    void DatabaseEndTransactionResult(IDatabase* db) override;

protected:
    // `requester` (SIP name) is copied; `lock` is the program's own lock
    // statement for the transaction.
    TaskChangeMessage(IDatabase* database, unsigned long long id, char const* requester, char const* lock);

    // The requester is the author: make the change, then call RemoveUnused.
    virtual void Change() = 0;
    // A sub-task of the subclass completed; a subclass without any of its
    // own never hears of one.
    virtual void StepComplete(ITask* task);
    void RemoveUnused();

    DatabaseSwitch database;
    unsigned long long const id;
    std::string const requester;

private:
    void Rollback();

    bool const hasRequester;
    char const* const lock;
    TaskAuthorizeUpdateMessage authorize;
    TaskRemoveUnusedEntities removeUnused;
    bool rolledBack = false;  // the transaction ends with a rollback, then the task fails
};

#pragma once
// Removes the user objects and tags that nothing refers to any more, after an
// edit or a delete has dropped references, inside the caller's transaction.
//
// An object is removed only when it is a mere reference: no display name (it
// never logged in), not a group, and no row of any table refers to it (as
// author, editor, topic, notified user, member or group of a membership,
// owner of saved filters, reader or liker). A tag goes when no message uses it.

#include "messages/store/task_statement.h"

class TaskRemoveUnusedEntities : public TaskStatement {
public:
    explicit TaskRemoveUnusedEntities(IDatabase* database) : TaskStatement(database) {}

    // Completes when both deletions ran; fails at once when the database is
    // missing or not connected, and on a database error.
    void Start(UTask* user) override;

private:
    void StatementDone(unsigned long long affected) override;

    bool objectsDone = false;
};

#pragma once
// Rewrites the notifications and tags of an edited message: deletes all of
// them, finds or creates every name, and links the new ones. It starts no
// transaction of its own; the edit runs it inside one that holds the locks on
// "objects", "tags", "message_notifications" and "message_tags".

#include "db/database.h"
#include "db/task.h"
#include "messages/store/string_list.h"
#include "messages/store/task_resolve_names.h"

class TaskUpdateMessageReferences : public ITask, public UTask, public UDatabase {
public:
    // The edit task owns the new lists of the message, which it fills before
    // Start and keeps alive until the report; `database` is its DatabaseSwitch.
    TaskUpdateMessageReferences(IDatabase* database, unsigned long long message, StringList const& notifies,
                                StringList const& tags);

    // Completes when all links are written; fails when the database is not
    // connected, on a database error, or when a lookup fails.
    void Start(UTask* user) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    enum Step { DeleteNotifications, DeleteTags, Link };

    void LinkNext();

    IDatabase* const database;
    unsigned long long const message;
    StringList const& notifies;
    StringList const& tags;
    TaskResolveNames names;
    Step step = DeleteNotifications;
    size_t nextNotification = 0;
    size_t nextTag = 0;
};

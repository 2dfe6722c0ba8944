#pragma once
// The fall-back way to store a message: with "objects" and "tags" locked, find
// or create every user and tag the message names, one by one, then write the
// rows with plain ids. All statements, those of the lookups included, run
// through one DatabaseSwitch so that they share the transaction.

#include "db/database.h"
#include "db/database_switch.h"
#include "db/task.h"
#include "messages/store/task_resolve_names.h"

class MessageContent;

class TaskStoreMessageCarefully : public ITask, public UTask, public UDatabase {
public:
    // Works on `content`, which outlives the task; writes its discussion and id.
    TaskStoreMessageCarefully(IDatabase* database, MessageContent& content);

    // Completes when the message is committed. Fails at once when the database
    // is not connected or author or topic is empty; fails on any database error
    // (the connection rolls back).
    void Start(UTask* user) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseBeginTransactionResult(IDatabase* db) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;
    void DatabaseEndTransactionResult(IDatabase* db) override;

private:
    enum Step { ReadDiscussion, InsertDiscussion, InsertMessage, Link };

    void InsertReply();
    void LinkNext();
    void Abort();

    MessageContent& content;
    DatabaseSwitch database;
    TaskResolveNames names;
    Step step = InsertDiscussion;
    size_t nextNotification = 0;
    size_t nextTag = 0;
    bool aborted = false;  // the transaction ends with a rollback, then the task fails
};

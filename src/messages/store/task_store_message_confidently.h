#pragma once
// The common way to store a message: every user and tag it names is assumed to
// exist, and everything is written in one transaction without table locks,
// looking ids up with sub-selects. A name that does not exist makes a sub-select
// NULL, a NOT NULL column rejects it, and the attempt fails.

#include "db/database.h"
#include "db/task.h"

class MessageContent;

class TaskStoreMessageConfidently : public ITask, public UDatabase {
public:
    // Works on `content`, which outlives the task; writes its discussion and id.
    TaskStoreMessageConfidently(IDatabase* database, MessageContent& content);

    // Completes when the message is committed; fails at once when the database
    // is not connected, and on any database error (the connection rolls back).
    void Start(UTask* user) override;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseBeginTransactionResult(IDatabase* db) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;
    void DatabaseEndTransactionResult(IDatabase* db) override;

private:
    enum Step { ReadDiscussion, InsertDiscussion, InsertMessage, Link };

    void InsertReply();
    void LinkNext();

    IDatabase* const database;
    MessageContent& content;
    Step step = InsertDiscussion;
    size_t nextTag = 0;
    size_t nextNotification = 0;
};

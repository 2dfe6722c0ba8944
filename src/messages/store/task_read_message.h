#pragma once
// Reads the stored content of one message: its discussion, the message it
// replies to, author, topic and text.

#include "db/database.h"
#include "db/task.h"
#include "messages/store/nullable_text.h"

class MessageContent;

class TaskReadMessage : public ITask, public UDatabase {
public:
    TaskReadMessage(IDatabase* database, unsigned long long id);

    // TaskComplete when the statement ran (a missing message leaves every field
    // 0 or null); TaskFailed on a database error.
    void Start(UTask* user) override;
    // After completion: sets the content's id to this task's id and copies the
    // row into it (texts copied, null stays null).
    void Get(MessageContent& content) const;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    IDatabase* const database;
    unsigned long long const id;
    unsigned long long addsTo = 0;
    unsigned long long repliesTo = 0;
    // Null for SQL NULL or no row.
    NullableText author;
    NullableText topic;
    NullableText text;
};

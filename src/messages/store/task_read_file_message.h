#pragma once
// Reads the message that a stored attachment belongs to (the file's owner
// row), together with the state of the file: the HTTP API decides with it who
// may delete or download the file.

#include "db/database.h"
#include "db/task.h"
#include "messages/store/nullable_text.h"

class MessageContent;

class TaskReadFileMessage : public ITask, public UDatabase {
public:
    TaskReadFileMessage(IDatabase* database, unsigned long long fileId);

    // TaskComplete when the statement ran (a file that does not exist leaves
    // Found() false); TaskFailed on a database error.
    void Start(UTask* user) override;

    // After completion.
    bool Found() const { return found; }
    // The file's write ran to its end: not still being written, and not cut
    // short by a write that never finished.
    bool Whole() const { return found && size >= 0 && !incomplete; }
    // The owning message: id, addsTo, repliesTo, author and topic (text null).
    void Get(MessageContent& content) const;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    IDatabase* const database;
    unsigned long long const fileId;
    bool found = false;
    long long size = -1;
    bool incomplete = false;
    unsigned long long message = 0;
    unsigned long long addsTo = 0;
    unsigned long long repliesTo = 0;
    NullableText author;
    NullableText topic;
};

#pragma once
// Find-or-create of one row by a unique text column, compared case-insensitively
// on both sides; a created row stores the value unchanged.

#include "db/database.h"
#include "db/task.h"

class MessagesTaskGetEntityId : public ITask, public UDatabase {
public:
    // `table` and `column` are the program's own constants, not copied.
    MessagesTaskGetEntityId(IDatabase* database, char const* table, char const* column);

    // The value to look up before each Start; not copied, the caller keeps it
    // alive until the report.
    void SetValue(char const* value) { this->value = value; }
    // Completes with the id found or created; fails for a null or empty value
    // (at once) and on a database error.
    void Start(UTask* user) override;
    // The id of the last completed run, 0 otherwise.
    unsigned long long GetId() const { return id; }

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;

private:
    IDatabase* const database;
    char const* const table;
    char const* const column;
    char const* value = nullptr;
    unsigned long long id = 0;
};

// A user object by SIP name.
class TaskGetObjectId : public MessagesTaskGetEntityId {
public:
    explicit TaskGetObjectId(IDatabase* database) : MessagesTaskGetEntityId(database, "objects", "sip") {}
};

// A tag by name.
class TaskGetTagId : public MessagesTaskGetEntityId {
public:
    explicit TaskGetTagId(IDatabase* database) : MessagesTaskGetEntityId(database, "tags", "name") {}
};

#pragma once
// Counts the messages by others that a user has not read, optionally only in
// discussions of one type and only those a filter selects.

#include <string>

#include "db/database.h"
#include "db/task.h"

class MessageFilter;

class TaskUnreadCount : public ITask, public UDatabase {
public:
    // `user` is copied; `filter` (not owned, may be null) must live until the
    // report. `type` 0 counts in discussions of any type.
    TaskUnreadCount(IDatabase* database, char const* user, MessageFilter const* filter, unsigned type);

    // TaskComplete, during which and after which Get returns the count, or
    // TaskFailed on a database error, a statement too long to be run included. A task
    // stopped (Stop) before its answer deletes itself then instead of reporting.
    void Start(UTask* user) override;
    unsigned long long Get() const { return count; }

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    IDatabase* const database;
    std::string const userSip;
    MessageFilter const* const filter;
    unsigned const type;
    unsigned long long count = 0;
};

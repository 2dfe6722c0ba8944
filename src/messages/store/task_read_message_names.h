#pragma once
// Reads the names linked to one message (the users it notifies, or its tags).

#include "db/database.h"
#include "db/task.h"
#include "messages/store/string_list.h"

class TaskReadMessageNames : public ITask, public UDatabase {
public:
    // TaskComplete when the statement ran; TaskFailed on a database error.
    void Start(UTask* user) override;
    // After completion: appends a copy of every name read to `list`.
    void Get(StringList& list) const;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

protected:
    // `statement` is a template with one "%llu" for the message id, returning
    // the names in the column `column`; both are the program's own constants.
    TaskReadMessageNames(IDatabase* database, unsigned long long id, char const* statement, char const* column);

private:
    IDatabase* const database;
    unsigned long long const id;
    char const* const statement;
    char const* const column;
    StringList names;
};

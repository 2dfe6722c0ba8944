#pragma once
// The frame of a task whose statements answer only with how many rows they
// changed: each result is read for that count and deleted at once, and a
// database error fails the task.

#include "db/database.h"
#include "db/task.h"

class TaskStatement : public ITask, public UDatabase {
public:
    void DatabaseError(IDatabase* db, db_error_t error) override;
    // Deletes the dataset before StatementDone, so that a report made there
    // may delete the task and the connection moves on at once.
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

protected:
    explicit TaskStatement(IDatabase* database) : database(database) {}

    // A statement ran and changed `affected` rows. The default completes.
    virtual void StatementDone(unsigned long long affected);

    IDatabase* const database;
};

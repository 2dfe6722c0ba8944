#pragma once
// An enum type declared in code: created when missing, and new values appended
// (in declaration order) to an existing type. Values are never removed.

#include <string>
#include <vector>

#include "db/database.h"
#include "db/statement_batch.h"
#include "db/task.h"

class TaskPostgreSQLInitEnum : public ITask, public UDatabase {
public:
    TaskPostgreSQLInitEnum(IDatabase* database, char const* name);

    // Declarations come before Start, in order.
    void AddValue(char const* value);

    using ITask::Start;
    // Completes at once when no value is declared.
    void Start(UTask* user) override;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    enum State { FindType = 1, CreateType = 2, ReadValues = 3, AddValues = 4, Done = 5 };

    void CreateEnum();
    void AddMissing(IDataSet* dataset);
    void Finish();

    IDatabase* const database;
    std::string name;
    std::vector<std::string> values;
    State state = Done;
    unsigned pending = 0;
    StatementBatch batch;
};

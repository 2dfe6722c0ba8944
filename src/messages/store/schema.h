#pragma once
// The app's database schema, declared in code: twelve tables, created when
// missing and upgraded (missing columns, constraints and indexes added) on every
// start of an instance.

#include <memory>
#include <vector>

#include "db/database.h"
#include "db/init_table.h"
#include "db/task.h"

class TaskDatabaseInit : public ITask, public UTask {
public:
    explicit TaskDatabaseInit(IDatabase* database);

    // Runs the table tasks one after another, each referenced table before the
    // tables that reference it. TaskComplete when all are done; TaskFailed as
    // soon as one fails (the tables before it stay as created, the rest are
    // not started).
    void Start(UTask* user) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    TaskPostgreSQLInitTable& Table(IDatabase* database, char const* name);

    std::vector<std::unique_ptr<TaskPostgreSQLInitTable>> tables;  // in the order they run
};

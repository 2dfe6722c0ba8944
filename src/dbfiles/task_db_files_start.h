#pragma once
// Starts the file storage: declares the two tables (created or upgraded),
// stores the content uncompressed, repairs the files whose write never ended,
// prepares the statements and, in folder-tree mode, creates the root folder.

#include "db/init_table.h"
#include "dbfiles/db_files.h"
#include "dbfiles/db_files_task.h"

class TaskDbFilesStart : public IDbFilesStart, public DbFilesTask, public UTask {
public:
    // `folder`: the definition of the reference column to the owner rows (it
    // must contain ON DELETE CASCADE), or null for folder-tree mode; the mode
    // of `files` is set from it.
    TaskDbFilesStart(DbFiles* files, char const* folder);

    void Start(UTask* user) override;

    // The table declarations, each awaited like a database answer.
    void TaskComplete(ITask* table) override;
    void TaskFailed(ITask* table) override;

    void DatabasePrepareStatementResult(IDatabase* db, IPreparedStatement* statement) override;

private:
    enum State { TABLES, STORAGE, REPAIR, PREPARE, ROOT };

    void Result(IDataSet* dataset) override;
    void StartTable(TaskPostgreSQLInitTable& table);
    void Run(State next, char const* sql);
    void Prepare();

    TaskPostgreSQLInitTable filesTable;
    TaskPostgreSQLInitTable dataTable;
    State state = TABLES;
    unsigned prepared = 0;
};

#pragma once
// The frame of a task of one statement that completes on its result.

#include "dbfiles/db_files_task.h"

class DbFilesCommand : public DbFilesTask {
protected:
    using DbFilesTask::DbFilesTask;
    void Result(IDataSet* dataset) override;
};

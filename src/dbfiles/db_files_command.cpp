/*
 * Completes a one-statement task on its result, releasing the dataset first.
 */
#include "dbfiles/db_files_command.h"

void DbFilesCommand::Result(IDataSet* dataset)
{
    Release(dataset);
    Succeed();
}

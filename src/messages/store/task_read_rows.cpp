#include "messages/store/task_read_rows.h"

#include "runtime/assertion.h"

TaskReadRows::~TaskReadRows()
{
    delete dataset;
}

void TaskReadRows::DatabaseExecSQLResult(IDatabase*, IDataSet* result)
{
    dataset = result;
    if (dataset && !dataset->Eot()) {
        rows++;
        return RowArrived();
    }
    // Deleted before the report: the user may delete the task in it.
    delete dataset;
    dataset = nullptr;
    RowsEnded();
}

IDataSet& TaskReadRows::Row() const
{
    ASSERT(dataset, "TaskReadRows::Row without a row");
    return *dataset;
}

void TaskReadRows::Next()
{
    ASSERT(dataset, "TaskReadRows::Next without a row");
    // Handed back to the connection, which brings it again with the next row.
    IDataSet* current = dataset;
    dataset = nullptr;
    current->FetchNextRow();
}

void TaskReadRows::RowArrived()
{
    Progress(0);
}

void TaskReadRows::RowsEnded()
{
    Complete();
}

// A row still held is ours to delete; one handed back with Next the connection
// has dropped itself.
void TaskReadRows::DatabaseError(IDatabase*, db_error_t)
{
    delete dataset;
    dataset = nullptr;
    Failed();
}

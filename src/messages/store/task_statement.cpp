#include "messages/store/task_statement.h"

void TaskStatement::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}

void TaskStatement::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    unsigned long long affected = dataset ? dataset->GetAffectedRows() : 0;
    delete dataset;
    StatementDone(affected);
}

void TaskStatement::StatementDone(unsigned long long)
{
    Complete();
}

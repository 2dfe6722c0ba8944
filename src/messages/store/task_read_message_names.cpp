#include "messages/store/task_read_message_names.h"

TaskReadMessageNames::TaskReadMessageNames(IDatabase* database, unsigned long long id, char const* statement,
                                           char const* column)
    : database(database), id(id), statement(statement), column(column)
{
}

void TaskReadMessageNames::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, statement, id);
}

// The names are copied out and the dataset deleted before the report, so that
// the user may delete the task in it and the connection moves on at once.
void TaskReadMessageNames::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (dataset)
        for (; !dataset->Eot(); dataset->Next()) names.Add(dataset->GetStringValue(column));
    delete dataset;
    Complete();
}

void TaskReadMessageNames::Get(StringList& list) const
{
    for (auto const& name : names) list.Add(name.c_str());
}

void TaskReadMessageNames::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}

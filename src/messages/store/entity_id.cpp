#include "messages/store/entity_id.h"

#include "runtime/assertion.h"

MessagesTaskGetEntityId::MessagesTaskGetEntityId(IDatabase* database, char const* table, char const* column)
    : database(database), table(table), column(column)
{
}

void MessagesTaskGetEntityId::Start(UTask* user)
{
    ASSERT(database, "TaskGetObjectId::Start database");
    ASSERT(user, "TaskGetObjectId::Start user");
    ASSERT(table && *table, "TaskGetObjectId::Start table");
    ASSERT(column && *column, "TaskGetObjectId::Start column");
    this->user = user;
    id = 0;
    if (!value || !*value) return Failed();
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "SELECT id FROM %S WHERE LOWER(%n)=LOWER(%s)", table, column, value);
}

void MessagesTaskGetEntityId::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (dataset) {
        if (!dataset->Eot()) id = dataset->GetULong64Value(0);
        delete dataset;
    }
    if (id) return Complete();
    database->InsertSQL(this, "INSERT INTO %S (%n) VALUES(%s)", table, column, value);
}

void MessagesTaskGetEntityId::DatabaseInsertSQLResult(IDatabase*, unsigned long long id)
{
    this->id = id;
    if (id)
        Complete();
    else
        Failed();
}

void MessagesTaskGetEntityId::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}

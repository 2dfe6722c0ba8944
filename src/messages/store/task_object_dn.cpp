#include "messages/store/task_object_dn.h"

TaskGetObjectDn::TaskGetObjectDn(IDatabase* database, char const* sip) : database(database), sip(sip ? sip : "") {}

void TaskGetObjectDn::Start(UTask* user)
{
    this->user = user;
    dn.Set(nullptr);
    database->ExecSQL(this, 0, "SELECT dn FROM objects WHERE LOWER(sip)=LOWER(%s)", sip.c_str());
}

// The name is copied out and the dataset deleted (dropping the end of the
// result) before the report, so that the user may delete the task in it.
void TaskGetObjectDn::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (dataset && !dataset->Eot()) dn.Set(dataset->GetStringValueWithNull("dn"));
    delete dataset;
    Complete();
}

void TaskGetObjectDn::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}

TaskSetObjectDn::TaskSetObjectDn(IDatabase* database, char const* sip, char const* dn)
    : TaskStatement(database), sip(sip), dn(dn)
{
}

void TaskSetObjectDn::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, 0,
                      "INSERT INTO objects (sip, dn) VALUES (%s,%s) ON CONFLICT (LOWER(sip)) DO UPDATE SET dn = "
                      "EXCLUDED.dn",
                      sip.Get(), dn.Get());
}

/*
 * Makes sure a PostgreSQL enum type holds every declared value, in steps driven by the state
 * field. Start looks the name up in pg_type. A missing type is created with all values in one
 * CREATE TYPE. An existing type has its labels read through enum_range, and each missing value
 * gets its own ALTER TYPE ADD VALUE. The pending count finishes the task on the last answer.
 */
#include "db/init_enum.h"

#include <algorithm>

#include "db/query_print.h"
#include "runtime/assertion.h"

TaskPostgreSQLInitEnum::TaskPostgreSQLInitEnum(IDatabase* database, char const* name)
    : database(database), name(name ? name : "")
{
    ASSERT(name && database, "TaskPostgreSQLInitEnum: no type name or no database");
}

void TaskPostgreSQLInitEnum::AddValue(char const* value)
{
    values.push_back(value);
}

void TaskPostgreSQLInitEnum::Start(UTask* user)
{
    this->user = user;
    // CreateEnum reads values[0], so an empty declaration must finish before any query is sent.
    if (values.empty()) return Finish();
    state = FindType;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "SELECT typname FROM pg_type WHERE typname=%s", name.c_str());
}

void TaskPostgreSQLInitEnum::DatabaseError(IDatabase* db, db_error_t error)
{
    (void)db, (void)error;
    state = Done;
    if (!batch.Hold()) Failed();
}

void TaskPostgreSQLInitEnum::DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset)
{
    (void)db;
    switch (state) {
    case FindType: {
        // A null dataset counts as "not found", so the type is then created.
        bool exists = dataset && !dataset->Eot();
        delete dataset;
        if (!exists) return CreateEnum();
        state = ReadValues;
        database->ExecSQL(this, DP_EXEC_FETCH_ALL, "SELECT unnest(enum_range(NULL::%n))", name.c_str());
        break;
    }
    case ReadValues: AddMissing(dataset); break;
    case CreateType:
    case AddValues:
        delete dataset;
        // CreateEnum sets pending to 1, so its single result finishes the task. In AddValues, the
        // answer to the last ALTER brings pending to zero.
        if (--pending == 0) Finish();
        break;
    default: FATAL("TaskPostgreSQLInitEnum::DatabaseExecSQLResult");
    }
}

void TaskPostgreSQLInitEnum::CreateEnum()
{
    std::string create;
    bool fits = AppendQuery(create, "CREATE TYPE %n AS ENUM (%s", name.c_str(), values[0].c_str());
    for (size_t i = 1; i < values.size(); i++) fits = fits && AppendQuery(create, ",%s", values[i].c_str());
    create += ")";
    ASSERT(fits && create.size() <= 8191,
           "TaskPostgreSQLInitEnum::CreateEnum(): Length of SQL statement is more than 8k");
    state = CreateType;
    pending = 1;
    database->ExecSQL(this, 0, "%q", create.c_str());
}

// New values go to the end of the type, in declaration order.
void TaskPostgreSQLInitEnum::AddMissing(IDataSet* dataset)
{
    std::vector<std::string> labels;
    // Labels are compared as exact strings. Example: the type holds {a,b} and {a,b,c} is declared,
    // so one ALTER is sent for c and pending becomes 1.
    for (; dataset && !dataset->Eot(); dataset->Next()) labels.push_back(dataset->GetStringValue(0));
    delete dataset;
    state = AddValues;
    batch.Begin();
    for (std::string const& value : values) {
        if (!batch.Going() || std::find(labels.begin(), labels.end(), value) != labels.end()) continue;
        pending++;
        database->ExecSQL(this, 0, "ALTER TYPE %n ADD VALUE %s", name.c_str(), value.c_str());
    }
    if (batch.End()) return Failed();
    // Every declared value already exists: nothing was sent, so no answer will arrive to finish
    // the task.
    if (!pending) Finish();
}

void TaskPostgreSQLInitEnum::Finish()
{
    state = Done;
    Complete();
}

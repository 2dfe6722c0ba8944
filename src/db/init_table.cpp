/*
 * Brings a table up to its declaration through a chain of statements, with each answer routed by
 * the state field. The chain is CREATE TABLE IF NOT EXISTS, then reading the column names, then
 * one ALTER for the missing columns. Constraints and indexes each follow the same pattern: read
 * the existing names, send one statement per missing part, and count the answers. An empty
 * constraint or index list skips that phase without a query, and Finish completes the task.
 */
#include "db/init_table.h"

#include <cstring>

#include "db/query_print.h"
#include "runtime/assertion.h"

TaskPostgreSQLInitTable::TaskPostgreSQLInitTable(IDatabase* database, char const* table)
    : database(database), table(table ? table : ""), hasTable(table != nullptr)
{
}

void TaskPostgreSQLInitTable::AddColumn(char const* name, char const* definition)
{
    columns.push_back(Part{name, definition, false, false});
}

void TaskPostgreSQLInitTable::AddConstraint(char const* name, char const* definition)
{
    constraints.push_back(Part{name, definition, false, false});
}

void TaskPostgreSQLInitTable::AddIndex(char const* name, char const* columns, bool unique)
{
    indexes.push_back(Part{name, columns, unique, false});
}

char const* TaskPostgreSQLInitTable::GetConstraintsQuery()
{
    // The %s is filled with the table name by Constraints.
    return "SELECT constraint_name FROM information_schema.table_constraints WHERE table_name=%s";
}

char const* TaskPostgreSQLInitTable::GetIndexesQuery()
{
    // This query takes no argument, so Indexes passes none.
    return "SELECT indexrelname FROM pg_stat_all_indexes WHERE schemaname = 'public'";
}

void TaskPostgreSQLInitTable::Start(UTask* user)
{
    this->user = user;
    if (!hasTable || !database || !database->Connected()) {
        state = Done;
        return Failed();
    }
    state = CreateTable;
    // The table is created with no columns. Its columns come only from the ALTER in ColumnsRead,
    // so a new table and an old one go through the same path.
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "CREATE TABLE IF NOT EXISTS %S ();", table.c_str());
}

void TaskPostgreSQLInitTable::DatabaseError(IDatabase* db, db_error_t error)
{
    (void)db, (void)error;
    state = Done;
    if (!batch.Hold()) Failed();
}

void TaskPostgreSQLInitTable::DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset)
{
    (void)db;
    // Each state waits for exactly one kind of answer. CreateTable leads to ReadColumns, then
    // AddColumns, then the constraint states, then the index states, and finally Done.
    switch (state) {
    case CreateTable:
        delete dataset;
        state = ReadColumns;
        database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                          "SELECT column_name FROM information_schema.columns WHERE table_name=%s;", table.c_str());
        break;
    case ReadColumns: ColumnsRead(dataset); break;
    case AddColumns:
        delete dataset;
        // All missing columns went out in one statement, so its single answer moves the task on.
        Constraints();
        break;
    case ReadConstraints: ConstraintsRead(dataset); break;
    case AddConstraints:
        delete dataset;
        // The answer to the last outstanding ADD CONSTRAINT starts the index phase.
        if (--pendingConstraints == 0) Indexes();
        break;
    case ReadIndexes: IndexesRead(dataset); break;
    case AddIndexes:
        delete dataset;
        if (--pendingIndexes == 0) Finish();
        break;
    default: FATAL("TaskDatabaseInitTable::DatabaseExecSQLResult");
    }
}

// Marks the declared parts named by the first column of a row (exact,
// case-sensitive), then deletes the dataset.
void TaskPostgreSQLInitTable::MarkExisting(IDataSet* dataset, std::vector<Part>& parts)
{
    // Every row is compared with every part, so two declared parts with the same name are both
    // marked.
    for (; dataset && !dataset->Eot(); dataset->Next())
        for (Part& part : parts)
            if (part.name == dataset->GetStringValue(0)) part.exists = true;
    delete dataset;
}

void TaskPostgreSQLInitTable::ColumnsRead(IDataSet* dataset)
{
    MarkExisting(dataset, columns);
    // One statement adds all missing columns, in declaration order.
    std::string alter;
    bool fits = AppendQuery(alter, "ALTER TABLE %S", table.c_str());
    bool missing = false;
    for (Part const& column : columns) {
        if (column.exists) continue;
        // The separator is empty before the first missing column and a comma before each later
        // one. Example: with a existing and b, c missing, this gives one ALTER TABLE with "ADD
        // COLUMN b …, ADD COLUMN c …".
        fits = fits && AppendQuery(alter, "%q ADD COLUMN %S %q", missing ? "," : "", column.name.c_str(),
                                   column.definition.c_str());
        missing = true;
    }
    ASSERT(fits, "TaskPostgreSQLInitTable: column definition too long");
    // No column is missing: nothing is sent, so the task goes on to constraints directly.
    if (!missing) return Constraints();
    state = AddColumns;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "%q", alter.c_str());
}

void TaskPostgreSQLInitTable::Constraints()
{
    if (constraints.empty()) return Indexes();
    state = ReadConstraints;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, GetConstraintsQuery(), table.c_str());
}

void TaskPostgreSQLInitTable::ConstraintsRead(IDataSet* dataset)
{
    MarkExisting(dataset, constraints);
    state = AddConstraints;
    batch.Begin();
    for (Part const& constraint : constraints) {
        if (constraint.exists || !batch.Going()) continue;
        // Each statement sent is counted, so the matching number of answers ends the phase.
        pendingConstraints++;
        database->ExecSQL(this, DP_EXEC_FETCH_ALL, "ALTER TABLE %S ADD CONSTRAINT %S %q", table.c_str(),
                          constraint.name.c_str(), constraint.definition.c_str());
    }
    if (batch.End()) return Failed();
    // Every declared constraint exists, so no answer will come to advance the task.
    if (!pendingConstraints) Indexes();
}

void TaskPostgreSQLInitTable::Indexes()
{
    if (indexes.empty()) return Finish();
    state = ReadIndexes;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, GetIndexesQuery());
}

void TaskPostgreSQLInitTable::IndexesRead(IDataSet* dataset)
{
    MarkExisting(dataset, indexes);
    state = AddIndexes;
    batch.Begin();
    for (Part const& index : indexes) {
        if (index.exists || !batch.Going()) continue;
        pendingIndexes++;
        database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                          index.unique ? "CREATE UNIQUE INDEX %S ON %S USING btree (%q)"
                                       : "CREATE INDEX %S ON %S USING btree (%q)",
                          index.name.c_str(), table.c_str(), index.definition.c_str());
    }
    if (batch.End()) return Failed();
    // Every index exists already, so the task finishes here.
    if (!pendingIndexes) Finish();
}

void TaskPostgreSQLInitTable::Finish()
{
    state = Done;
    Complete();
}

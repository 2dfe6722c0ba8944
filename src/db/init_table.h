#pragma once
// A table declared in code: its columns, named constraints and indexes. Run
// against the database, the task creates what is missing and leaves what exists
// alone, so one declaration creates a new database and upgrades an old one.
// Nothing is ever dropped, renamed or changed in type; an existing column whose
// definition differs from the declaration is left as it is.

#include <string>
#include <vector>

#include "db/database.h"
#include "db/statement_batch.h"
#include "db/task.h"

class TaskPostgreSQLInitTable : public ITask, public UDatabase {
public:
    TaskPostgreSQLInitTable(IDatabase* database, char const* table);

    // Declarations come before Start, in the order in which missing parts are added.
    // `definition`: the SQL type and options as written after the column name.
    void AddColumn(char const* name, char const* definition);
    // `definition`: the clause as written after ADD CONSTRAINT "name".
    void AddConstraint(char const* name, char const* definition);
    // `columns`: the text inside the parentheses of the index. Index names are
    // matched against all indexes of the public schema.
    void AddIndex(char const* name, char const* columns, bool unique);

    using ITask::Start;
    // Fails at once when there is no table name, no database or no connection.
    void Start(UTask* user) override;

    static char const* GetConstraintsQuery();
    static char const* GetIndexesQuery();

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    struct Part {
        std::string name;
        std::string definition;  // for an index: its columns
        bool unique;
        bool exists;
    };
    enum State {
        CreateTable = 1,
        ReadColumns = 2,
        AddColumns = 3,
        ReadConstraints = 4,
        AddConstraints = 5,
        ReadIndexes = 6,
        AddIndexes = 7,
        Done = 8,
    };

    static void MarkExisting(IDataSet* dataset, std::vector<Part>& parts);
    void ColumnsRead(IDataSet* dataset);
    void Constraints();
    void ConstraintsRead(IDataSet* dataset);
    void Indexes();
    void IndexesRead(IDataSet* dataset);
    void Finish();

    IDatabase* const database;
    std::string table;
    bool hasTable;
    std::vector<Part> columns;
    std::vector<Part> constraints;
    std::vector<Part> indexes;
    State state = Done;
    unsigned pendingConstraints = 0;
    unsigned pendingIndexes = 0;
    StatementBatch batch;
};

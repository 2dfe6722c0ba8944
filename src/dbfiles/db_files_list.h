#pragma once
// Lists the entries of one folder (or owner row): with a limit as one result
// read before the report, without one row by row, each row reported on its
// own and the next one fetched when the user asks.

#include <vector>

#include "dbfiles/db_files.h"
#include "dbfiles/db_files_row.h"
#include "dbfiles/db_files_task.h"

class DbFilesList : public IDbFilesList, public DbFilesTask {
public:
    DbFilesList(DbFiles* files, unsigned long long folder, unsigned long long limit);
    ~DbFilesList() override;

    void Start(UTask* user) override;
    void Stop() override;
    void Next() override;
    bool Get(unsigned long long& id, char const*& name, long long& length, bool& isFolder, long long* created,
             long long* modified) override;
    bool Incomplete() override;

private:
    enum Step : unsigned { STEP_COMPLETE = 1 };

    void Result(IDataSet* dataset) override;
    void Step(unsigned step) override;
    void Ending() override;
    void Row(IDataSet* dataset);
    DbFilesRow const* Current() const { return current < rows.size() ? &rows[current] : nullptr; }

    unsigned long long const folder;
    unsigned long long const limit;
    std::vector<DbFilesRow> rows;  // with a limit all of them, else the current one
    size_t current = 0;
    IDataSet* held = nullptr;  // row by row: the current row's dataset, until Next
};

/*
 * Lists one folder's rows in one of two ways, chosen by the limit. With a limit, the whole result
 * is read into rows before TaskComplete, and Next only moves the cursor. Without one, each row
 * arrives as its own Result. The task keeps that dataset in held while the user reads the row, and
 * Next hands it back with FetchNextRow, which brings the next Result.
 */
#include "dbfiles/db_files_list.h"

DbFilesList::DbFilesList(DbFiles* files, unsigned long long folder, unsigned long long limit)
    : DbFilesTask(files, this, "DbFilesList"), folder(folder), limit(limit)
{
}

DbFilesList::~DbFilesList()
{
    delete held;
}

void DbFilesList::Start(UTask* user)
{
    this->user = user;
    Log("Start folder:%llu limit:%llu", folder, limit);
    // Limit 0 means no limit: the rows are fetched one at a time, without DP_EXEC_FETCH_ALL.
    if (!limit) {
        Statement(DbFiles::LIST)->SetParam(0, folder);
        return Exec(DbFiles::LIST, 0);
    }
    IPreparedStatement* list = Statement(DbFiles::LIST_WITH_LIMIT);
    list->SetParam(0, folder);
    list->SetParam(1, limit);
    Exec(DbFiles::LIST_WITH_LIMIT, DP_EXEC_FETCH_ALL);
}

void DbFilesList::Result(IDataSet* dataset)
{
    if (!limit) return Row(dataset);
    // Every row is copied, so the dataset is released before the report.
    for (; HasRow(dataset); dataset->Next()) rows.emplace_back().Read(dataset, files->folders);
    Release(dataset);
    Succeed();
}

void DbFilesList::Row(IDataSet* dataset)
{
    if (stop || !HasRow(dataset)) {
        Release(dataset);
        return Succeed();
    }
    rows.resize(1);
    rows[0].Read(dataset, files->folders);
    current = 0;
    held = dataset;
    Progress(0);
}

void DbFilesList::Next()
{
    if (limit) {
        // Stops at rows.size(), where Get and Incomplete report no entry.
        if (current < rows.size()) current++;
        return;
    }
    // Nothing is held after Stop or at the end, so Next does nothing then.
    if (!held) return;
    rows.clear();
    IDataSet* dataset = held;
    held = nullptr;
    dataset->FetchNextRow();
}

// Row by row, while the user has a row the list ends now; otherwise with the
// next row.
void DbFilesList::Stop()
{
    stop = true;
    if (Dropped() || !held) return;
    rows.clear();
    Release(held);
    held = nullptr;
    Defer(STEP_COMPLETE);
}

void DbFilesList::Step(unsigned)
{
    Succeed();
}

// A dataset still held was cut loose by the failing connection.
void DbFilesList::Ending()
{
    delete held;
    held = nullptr;
    rows.clear();
}

bool DbFilesList::Get(unsigned long long& id, char const*& name, long long& length, bool& isFolder,
                      long long* created, long long* modified)
{
    DbFilesRow const* row = Current();
    if (row) row->Get(id, name, length, isFolder, created, modified);
    return row;
}

bool DbFilesList::Incomplete()
{
    DbFilesRow const* row = Current();
    return row && row->incomplete;
}

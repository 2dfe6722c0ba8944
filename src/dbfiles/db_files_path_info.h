#pragma once
// Folder-tree mode: walks a "/"-separated path from the root folder, one
// lookup by name per component.

#include <string>

#include "dbfiles/db_files.h"
#include "dbfiles/db_files_row.h"
#include "dbfiles/db_files_task.h"

class DbFilesPathInfo : public IDbFilesPathInfo, public DbFilesTask {
public:
    // `path` is copied.
    DbFilesPathInfo(DbFiles* files, char const* path);

    void Start(UTask* user) override;
    bool Get(unsigned long long& id, char const*& name, long long& length, bool& isFolder, long long* created,
             long long* modified) override;
    bool Incomplete() override;
    void GetFailed(unsigned long long& folder, bool& isFolder, char const*& path) override;

private:
    void Result(IDataSet* dataset) override;
    void Lookup();
    void SkipSeparators();

    std::string const path;
    size_t position = 0;  // where the component looked up now begins
    std::string component;
    unsigned long long folder = DbFiles::ROOT;  // the last folder found
    bool isFolder = true;
    DbFilesRow row;
    bool found = false;
};

#pragma once
// One row of "files" as a list or a path lookup hands it out, copied out of
// its result so that the connection can move on.

#include <string>

#include "db/database.h"

struct DbFilesRow {
    // Reads the current row; "is_folder" exists in folder-tree mode only.
    void Read(IDataSet* dataset, bool folders);
    // The contract of IDbFilesEntry::Get, for a row that is there.
    void Get(unsigned long long& id, char const*& name, long long& length, bool& isFolder, long long* created,
             long long* modified) const;

    unsigned long long id = 0;
    std::string name;
    long long size = 0;
    bool isFolder = false;
    long long created = 0;
    long long modified = 0;
    bool incomplete = false;
};

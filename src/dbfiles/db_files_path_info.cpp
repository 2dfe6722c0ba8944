/*
 * Resolves a path one component at a time. Lookup finds the current component by name in the
 * current folder. Result then succeeds at the end of the path, goes down into the found folder for
 * the next component, or fails. position, folder and isFolder keep how far the walk has come,
 * which GetFailed reports.
 */
#include "dbfiles/db_files_path_info.h"

DbFilesPathInfo::DbFilesPathInfo(DbFiles* files, char const* path)
    : DbFilesTask(files, this, "DbFilesPathInfo"), path(path ? path : "")
{
}

// A path without components names the root, the row with the empty name in
// the root folder.
void DbFilesPathInfo::Start(UTask* user)
{
    this->user = user;
    Log("Start path:%s", path.c_str());
    SkipSeparators();
    Lookup();
}

void DbFilesPathInfo::SkipSeparators()
{
    while (position < path.size() && path[position] == '/') position++;
}

// Example: "/a//b" looks up "a" in folder 1, skips both slashes, then looks up "b" in a's folder;
// "" looks up the empty name in folder 1, which is the root.
void DbFilesPathInfo::Lookup()
{
    size_t end = path.find('/', position);
    component.assign(path, position, end == std::string::npos ? std::string::npos : end - position);
    IPreparedStatement* find = Statement(DbFiles::FIND_BY_NAME);
    find->SetParam(0, component.c_str());
    find->SetParam(1, folder);
    Exec(DbFiles::FIND_BY_NAME, DP_EXEC_FETCH_ALL);
}

void DbFilesPathInfo::Result(IDataSet* dataset)
{
    if (!HasRow(dataset)) {
        Release(dataset);
        Log("Result TaskFailed, %s not found in folder:%llu", component.c_str(), folder);
        return Fail();
    }
    row.Read(dataset, true);
    Release(dataset);
    position += component.size();
    SkipSeparators();
    if (position == path.size()) {
        found = true;
        return Succeed();
    }
    // If the found entry is a file, GetFailed reports its id with isFolder false and the path
    // after its name.
    folder = row.id;
    isFolder = row.isFolder;
    if (isFolder) return Lookup();
    Log("Result TaskFailed, %s is a file", component.c_str());
    Fail();
}

bool DbFilesPathInfo::Get(unsigned long long& id, char const*& name, long long& length, bool& isFolder,
                          long long* created, long long* modified)
{
    if (found) row.Get(id, name, length, isFolder, created, modified);
    return found;
}

bool DbFilesPathInfo::Incomplete()
{
    return found && row.incomplete;
}

void DbFilesPathInfo::GetFailed(unsigned long long& folder, bool& isFolder, char const*& path)
{
    folder = this->folder;
    isFolder = this->isFolder;
    path = this->path.c_str() + position;
}

#pragma once
// Files kept in the database: one row per file in "files", the content in
// chunks in "files_data". Two modes, fixed at start:
//  - owner mode: every file belongs to a row of another table (the column
//    definition given to Start references it with ON DELETE CASCADE), so the
//    files of a row go with the row;
//  - folder-tree mode (no definition): files form a tree of folders inside
//    "files", under a root folder with id 1.
//
// Every operation creates and starts a task with the given UTask as its user
// and returns it; the caller deletes the task after its TaskComplete or
// TaskFailed, and not before. A task reports exactly once, and a failure only
// after the last database answer it waited for, from the loop. Every task
// offers Stop() to end early; a stopped task still reports (TaskComplete).
// A task still running when its IDbFiles is deleted fails, once the answers it
// waits for are in; its owner deletes it after that report as always.

#include "db/database.h"
#include "db/task.h"

class IIoMux;
class IInstanceLog;

// Started by IDbFiles::Start: creates or upgrades the two tables, repairs the
// files whose write never finished (their size becomes that of the content
// present and they are marked incomplete), and prepares the statements.
class IDbFilesStart : public ITask {};

// Writes one file or creates one folder.
//   1. TaskProgress(0) when the file row exists: the task waits for Write.
//   2. Write delivers a chunk; TaskProgress(0) again when it is stored, until
//      the chunk with `last` set, after which the size is stored and the task
//      completes. A folder completes without TaskProgress.
// In folder-tree mode a file that exists already is replaced (its content is
// dropped first), and a second put of a file with the same name and folder
// while one runs fails. Stop() while the task waits for Write ends the file
// with what was written; while a chunk is being stored, that chunk is the last.
class IDbFilesPut : public ITask {
public:
    // Only after TaskProgress and before the next one. `data` is copied before
    // the call returns. A chunk is stored as one statement: keep it well below
    // 100 kB. No data (len 0) stores nothing and continues as if it had.
    virtual void Write(unsigned char const* data, unsigned int len, bool last) = 0;
    // The file's id, known from the first TaskProgress (a folder: at completion).
    virtual unsigned long long Get() = 0;
    virtual char const* GetName() = 0;
};

// Reads one file from an offset, chunk by chunk in the order written.
//   - TaskProgress(0) for each chunk with data: Get gives it, then Read asks
//     for the next;
//   - TaskComplete when no chunk is left, when the offset lies at or beyond the
//     end (no data at all), or after Read(true) or Stop().
// Only one chunk is held at a time and the connection is free while the user
// has it. A chunk is never known to be the last before the next read, so the
// chunks come by TaskProgress whether or not `progress` was asked for.
class IDbFilesGet : public ITask {
public:
    // The current chunk (from the offset on, for the first); valid until Read
    // or the deletion of the task.
    virtual void Get(unsigned char const*& data, unsigned int& len) = 0;
    // Only after TaskProgress. `last`: the caller wants nothing more, the task
    // completes instead of reading on.
    virtual void Read(bool last) = 0;
};

// Deletes a file with its content (in folder-tree mode a folder with
// everything below it). Deleting an id that does not exist completes.
class IDbFilesDel : public ITask {};

// Gives a file a new name and folder. Fails when the name is taken in the new
// folder (folder-tree mode).
class IDbFilesMove : public ITask {};

// One entry of a list or the answer of a path lookup.
class IDbFilesEntry {
public:
    virtual ~IDbFilesEntry() {}
    // The current entry; false (leaving the arguments alone) when there is
    // none. `length` is the size in bytes, -1 for a file being written.
    // `created` and `modified` (ms since the Unix epoch) may be null. The name
    // is valid until Next or the deletion of the task.
    virtual bool Get(unsigned long long& id, char const*& name, long long& length, bool& isFolder,
                     long long* created, long long* modified) = 0;
    // The current file's write never finished (found so at the last start):
    // its content may be cut short.
    virtual bool Incomplete() = 0;
};

// Lists a folder (folder-tree mode) or the files of an owner row.
//   - with a limit: TaskComplete after at most `limit` entries were read;
//     during and after it, Get reads the current entry and Next moves on;
//   - without (limit 0): TaskProgress(0) for each entry, read with Get; Next
//     asks for the next one; TaskComplete at the end or after Stop().
class IDbFilesList : public ITask, public IDbFilesEntry {
public:
    virtual void Next() = 0;
};

// Folder-tree mode: finds the entry of a "/"-separated path below the root
// folder ("" or "/" is the root itself). TaskComplete with the entry (Get);
// TaskFailed when a component is missing or a file stands where a folder is
// needed, after which GetFailed tells how far the lookup came.
class IDbFilesPathInfo : public ITask, public IDbFilesEntry {
public:
    // `folder`: the id of the last entry found (the root when none);
    // `isFolder`: whether that entry is a folder; `path`: the rest of the path
    // from the component not found (valid while the task lives). After a
    // database error they tell how far the lookup had come.
    virtual void GetFailed(unsigned long long& folder, bool& isFolder, char const*& path) = 0;
};

class IDbFiles {
public:
    virtual ~IDbFiles() {}
    // Once, before any other operation; the other operations are used only
    // after it completed. `folder`: the definition of the reference column to
    // the owner rows, which must contain ON DELETE CASCADE, or null for
    // folder-tree mode. `database` outlives the tasks.
    virtual IDbFilesStart* Start(UTask* user, IDatabase* database, char const* folder) = 0;
    // `folder`: the owner row, or in folder-tree mode the containing folder.
    // `isFolder`: folder-tree mode only. `name` is copied.
    virtual IDbFilesPut* Put(UTask* user, char const* name, unsigned long long folder, bool isFolder) = 0;
    virtual IDbFilesGet* Get(UTask* user, unsigned long long id, unsigned int offset, bool progress) = 0;
    virtual IDbFilesDel* Del(UTask* user, unsigned long long id) = 0;
    virtual IDbFilesMove* Move(UTask* user, unsigned long long id, char const* name, unsigned long long folder) = 0;
    virtual IDbFilesList* List(UTask* user, unsigned long long folder, unsigned long long limit) = 0;
    // Folder-tree mode only. `path` is copied.
    virtual IDbFilesPathInfo* PathInfo(UTask* user, char const* path) = 0;
};

class IDbFilesProvider {
public:
    virtual ~IDbFilesProvider() {}
    // `iomux` and `log` outlive the new object; the caller deletes it.
    virtual IDbFiles* CreateDbFiles(IIoMux* iomux, IInstanceLog* log) = 0;
};

#pragma once
// The file storage of one instance: its mode, the statements every task runs
// (prepared once by the start task), the puts in progress and the tasks alive.

#include "dbfiles/db_files.h"
#include "util/list.h"

class btree;
class DbFilesTask;
class DbFilesPut;

class DbFiles : public IDbFiles {
public:
    // The prepared statements, in the order they are prepared.
    enum Statement : unsigned {
        DELETE_CONTENT,
        CHUNK_LENGTHS,
        READ_CHUNK,
        WRITE_CHUNK,
        FIND_BY_NAME,
        LIST_WITH_LIMIT,
        LIST,
        MOVE,
        DELETE_FILE,
        SET_SIZE,
        INSERT_FILE,
        STATEMENT_COUNT
    };
    // The root folder of folder-tree mode: the start creates it as the first
    // row of "files", in the folder 1 (itself), with the empty name.
    static unsigned long long const ROOT = 1;

    DbFiles(IIoMux* iomux, IInstanceLog* log);
    // Cuts the tasks still alive loose and deletes the statements.
    ~DbFiles() override;

    IDbFilesStart* Start(UTask* user, IDatabase* database, char const* folder) override;
    IDbFilesPut* Put(UTask* user, char const* name, unsigned long long folder, bool isFolder) override;
    IDbFilesGet* Get(UTask* user, unsigned long long id, unsigned int offset, bool progress) override;
    IDbFilesDel* Del(UTask* user, unsigned long long id) override;
    IDbFilesMove* Move(UTask* user, unsigned long long id, char const* name, unsigned long long folder) override;
    IDbFilesList* List(UTask* user, unsigned long long folder, unsigned long long limit) override;
    IDbFilesPathInfo* PathInfo(UTask* user, char const* path) override;

    // The SQL template of a statement in the given mode.
    static char const* Template(Statement statement, bool folders);
    // Takes over a statement the start task prepared.
    void SetStatement(Statement statement, IPreparedStatement* prepared);
    IPreparedStatement* Prepared(Statement statement) const { return statements[statement]; }

    // Folder-tree mode: enters a put of a file into the puts in progress;
    // false when one with its name and folder is there already.
    bool EnterPut(DbFilesPut* put);
    void LeavePut(DbFilesPut* put);

    // Every task of this storage is on the list while it lives.
    void Attach(DbFilesTask* task);

    IIoMux* const iomux;
    IInstanceLog* const log;
    IDatabase* database = nullptr;
    bool folders = false;

private:
    // Operations before a completed start are programming errors of the owner.
    void CheckStarted() const;

    IPreparedStatement* statements[STATEMENT_COUNT] = {};
    btree* puts = nullptr;
    istd::list<DbFilesTask> tasks;
};

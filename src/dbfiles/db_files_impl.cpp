/*
 * Keeps the mode, the prepared statements, the put btree and the live tasks of one storage, and
 * builds each operation's task. Start stores the database and starts the start task, whose
 * statements come in through SetStatement. Every other operation checks that the start has
 * finished, then creates its task and starts it before returning it. File puts in folder-tree mode
 * are registered by folder and name, so that two puts of one file never run at the same time.
 */
#include "dbfiles/db_files_impl.h"

#include "dbfiles/db_files_del.h"
#include "dbfiles/db_files_get.h"
#include "dbfiles/db_files_list.h"
#include "dbfiles/db_files_move.h"
#include "dbfiles/db_files_path_info.h"
#include "dbfiles/db_files_put.h"
#include "dbfiles/db_files_task.h"
#include "dbfiles/task_db_files_start.h"
#include "runtime/assertion.h"
#include "util/btree.h"

namespace {

// One statement's SQL in both modes; a null owner text means the folder-tree text serves owner
// mode too.
struct Templates {
    char const* folders;  // folder-tree mode
    char const* owner;
};

// In the order of DbFiles::Statement. The size is stored as the last step of a
// complete write (and set to -1 when a replaced file's content goes), so a
// file rewritten in full loses the mark of an earlier broken write.
Templates const templates[DbFiles::STATEMENT_COUNT] = {
    {"DELETE from files_data WHERE file=%llu", nullptr},
    {"SELECT LENGTH(data), id FROM files_data WHERE file=%llu ORDER BY id ASC", nullptr},
    {"SELECT data, id FROM files_data WHERE file=%llu AND id>=%llu ORDER BY id ASC LIMIT 1", nullptr},
    {"INSERT INTO files_data (data, file) VALUES (%du,%llu)", nullptr},
    {"SELECT * FROM files WHERE name=%s AND folder=%llu", nullptr},
    {"SELECT * FROM files WHERE folder=%llu AND name!='' LIMIT %llu", "SELECT * FROM files WHERE folder=%llu LIMIT %llu"},
    {"SELECT * FROM files WHERE folder=%llu AND name!=''", "SELECT * FROM files WHERE folder=%llu"},
    {"UPDATE files SET name=%s, folder=%llu WHERE id=%llu", nullptr},
    {"DELETE from files WHERE id=%llu", nullptr},
    {"UPDATE files SET size=%lli, incomplete=false WHERE id=%llu", nullptr},
    {"INSERT INTO files (name, size, created, modified, folder, is_folder) VALUES (%s,%lli,%llu,%llu,%llu,%b) ON "
     "CONFLICT (name, folder) DO UPDATE SET created=EXCLUDED.created, modified=EXCLUDED.modified RETURNING id, size",
     "INSERT INTO files (name, size, created, modified, folder) VALUES (%s,%lli,%llu,%llu,%llu) RETURNING id, 0"},
};

}  // namespace

DbFiles::DbFiles(IIoMux* iomux, IInstanceLog* log) : iomux(iomux), log(log) {}

// The loop ends only when the list is empty, so Detach must take each task off it; the statements
// are deleted only after every task has been cut loose.
DbFiles::~DbFiles()
{
    while (DbFilesTask* task = tasks.front()) task->Detach();
    for (IPreparedStatement* statement : statements) delete statement;
}

// Example: LIST in folder-tree mode keeps the name!='' filter, because the root is the row with
// the empty name in folder 1, and listing folder 1 would otherwise return the root itself.
char const* DbFiles::Template(Statement statement, bool folders)
{
    Templates const& t = templates[statement];
    return folders || !t.owner ? t.folders : t.owner;
}

void DbFiles::SetStatement(Statement statement, IPreparedStatement* prepared)
{
    // Replacing a statement frees the one held before; deleting null does nothing.
    delete statements[statement];
    statements[statement] = prepared;
}

void DbFiles::Attach(DbFilesTask* task)
{
    tasks.append(task);
}

void DbFiles::CheckStarted() const
{
    // Statements are prepared in enum order, so a set INSERT_FILE, the last one, means all of them
    // are set.
    ASSERT(statements[INSERT_FILE], "DbFiles used before its start completed");
}

bool DbFiles::EnterPut(DbFilesPut* put)
{
    // The key is folder and name, ordered by DbFilesPut::btree_compare; a second put for the same
    // pair is refused and is not entered.
    DbFilesPutKey key = put->Key();
    if (btree::btree_find(puts, &key)) return false;
    puts = btree::btree_put(puts, put);
    return true;
}

void DbFiles::LeavePut(DbFilesPut* put)
{
    puts = btree::btree_get(puts, put);
}

IDbFilesStart* DbFiles::Start(UTask* user, IDatabase* database, char const* folder)
{
    ASSERT(!this->database, "DbFiles::Start called twice");
    ASSERT(database, "DbFiles::Start without a database");
    // Stored before the start task is created and started.
    this->database = database;
    TaskDbFilesStart* start = new TaskDbFilesStart(this, folder);
    start->Start(user);
    return start;
}

IDbFilesPut* DbFiles::Put(UTask* user, char const* name, unsigned long long folder, bool isFolder)
{
    CheckStarted();
    // Owner mode has no folders, and its INSERT_FILE text has no is_folder column.
    ASSERT(folders || !isFolder, "DbFiles::Put of a folder outside folder-tree mode");
    DbFilesPut* put = new DbFilesPut(this, name, folder, isFolder);
    put->Start(user);
    return put;
}

// progress is unused, because chunks always come by TaskProgress.
IDbFilesGet* DbFiles::Get(UTask* user, unsigned long long id, unsigned int offset, bool progress)
{
    (void)progress;
    CheckStarted();
    DbFilesGet* get = new DbFilesGet(this, id, offset);
    get->Start(user);
    return get;
}

IDbFilesDel* DbFiles::Del(UTask* user, unsigned long long id)
{
    CheckStarted();
    DbFilesDel* del = new DbFilesDel(this, id);
    del->Start(user);
    return del;
}

IDbFilesMove* DbFiles::Move(UTask* user, unsigned long long id, char const* name, unsigned long long folder)
{
    CheckStarted();
    DbFilesMove* move = new DbFilesMove(this, id, name, folder);
    move->Start(user);
    return move;
}

IDbFilesList* DbFiles::List(UTask* user, unsigned long long folder, unsigned long long limit)
{
    CheckStarted();
    DbFilesList* list = new DbFilesList(this, folder, limit);
    list->Start(user);
    return list;
}

IDbFilesPathInfo* DbFiles::PathInfo(UTask* user, char const* path)
{
    CheckStarted();
    // The walk starts at ROOT, which only folder-tree mode has.
    ASSERT(folders, "DbFiles::PathInfo outside folder-tree mode");
    DbFilesPathInfo* info = new DbFilesPathInfo(this, path);
    info->Start(user);
    return info;
}

#include "dbfiles/task_db_files_start.h"

#include <cstring>

#include "runtime/assertion.h"

namespace {

char const* const serialKey = "BIGSERIAL PRIMARY KEY NOT NULL";
char const* const treeFolder = "BIGINT REFERENCES files(id) ON DELETE CASCADE NOT NULL";

// Content is mostly compressed already (images, documents): storing it
// uncompressed saves the work and lets a chunk be read without unpacking.
char const* const storage = "ALTER TABLE files_data ALTER COLUMN data SET STORAGE EXTERNAL";

// A file still at size -1 was being written when the last run ended: it gets
// the size of the content present (0 when no chunk arrived) and stays marked.
char const* const repair =
    "UPDATE files SET size = subquery.size, incomplete=true FROM( SELECT f.id, COALESCE(SUM(LENGTH(fd.data)), 0) "
    "AS size FROM files f LEFT JOIN files_data fd ON f.id = fd.file WHERE f.size < 0 GROUP BY f.id ) AS subquery "
    "WHERE files.id = subquery.id;";

// The root is a folder of its own: its row is its own folder.
char const* const root =
    "INSERT INTO files (name,size,folder,is_folder) VALUES ('', 0, 1, true) ON CONFLICT (name,folder) DO NOTHING";

}  // namespace

TaskDbFilesStart::TaskDbFilesStart(DbFiles* files, char const* folder)
    : DbFilesTask(files, this, "TaskDbFilesStart"), filesTable(files->database, "files"),
      dataTable(files->database, "files_data")
{
    if (folder && !strstr(folder, "ON DELETE CASCADE"))
        FATAL("TaskDbFilesStart::TaskDbFilesStart folder must contain the ON DELETE CASCADE definition for the "
              "foreign key!");
    files->folders = !folder;

    filesTable.AddColumn("id", serialKey);
    filesTable.AddColumn("name", "VARCHAR(256)");
    filesTable.AddColumn("size", "BIGINT");
    filesTable.AddColumn("created", "BIGINT");
    filesTable.AddColumn("modified", "BIGINT");
    filesTable.AddColumn("folder", folder ? folder : treeFolder);
    if (!folder) filesTable.AddColumn("is_folder", "BOOLEAN");
    filesTable.AddColumn("incomplete", "BOOLEAN DEFAULT false");
    if (!folder) filesTable.AddConstraint("files_folder_name", "UNIQUE (name, folder)");
    filesTable.AddIndex("index_files_folder", "folder", false);
    filesTable.AddIndex("index_files_name", "name", false);

    dataTable.AddColumn("id", serialKey);
    dataTable.AddColumn("data", "BYTEA");
    dataTable.AddColumn("file", "BIGINT REFERENCES files(id) ON DELETE CASCADE");
    dataTable.AddIndex("index_files_data_file", "file", false);
}

void TaskDbFilesStart::Start(UTask* user)
{
    this->user = user;
    Log("Start folders:%u", files->folders);
    StartTable(filesTable);
}

void TaskDbFilesStart::StartTable(TaskPostgreSQLInitTable& table)
{
    Await();
    table.Start(this);
}

void TaskDbFilesStart::TaskComplete(ITask* table)
{
    Answered();
    if (Dropped()) return;
    if (table == &filesTable) return StartTable(dataTable);
    Run(STORAGE, storage);
}

void TaskDbFilesStart::TaskFailed(ITask*)
{
    Answered();
    Log("TaskFailed table");
    Fail();
}

void TaskDbFilesStart::Run(State next, char const* sql)
{
    state = next;
    Request()->ExecSQL(this, DP_EXEC_FETCH_ALL, sql);
}

void TaskDbFilesStart::Result(IDataSet* dataset)
{
    Release(dataset);
    switch (state) {
    case STORAGE: return Run(REPAIR, repair);
    case REPAIR: return Prepare();
    case ROOT: return Succeed();
    case TABLES:
    case PREPARE: FATAL("TaskDbFilesStart::DatabaseExecSQLResult");
    }
}

// All at once: the connection runs them one after the other anyway.
void TaskDbFilesStart::Prepare()
{
    state = PREPARE;
    for (unsigned statement = 0; statement < DbFiles::STATEMENT_COUNT && !Dropped(); statement++)
        Request()->PrepareStatement(this, DbFiles::Template(DbFiles::Statement(statement), files->folders));
}

// Answers come in request order.
void TaskDbFilesStart::DatabasePrepareStatementResult(IDatabase*, IPreparedStatement* statement)
{
    if (Dropped()) {
        delete statement;
        return Answered();
    }
    files->SetStatement(DbFiles::Statement(prepared++), statement);
    Answered();
    if (prepared < DbFiles::STATEMENT_COUNT) return;
    if (files->folders) return Run(ROOT, root);
    Succeed();
}

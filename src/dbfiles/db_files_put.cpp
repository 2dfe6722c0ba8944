/*
 * Writes one file or creates one folder as a chain of database answers, with state telling Result
 * which answer is due. For a file, a transaction wraps the insert of the row with size -1 and, in
 * folder-tree mode, the drop of old content. After the transaction ends, TaskProgress asks for
 * chunks, each stored one adding to written. The last chunk, or Stop, leads to SET_SIZE with that
 * count, and its answer completes the task.
 */
#include "dbfiles/db_files_put.h"

#include <cstring>

#include "runtime/assertion.h"
#include "runtime/time.h"

DbFilesPut::DbFilesPut(DbFiles* files, char const* name, unsigned long long folder, bool isFolder)
    : DbFilesTask(files, this, "DbFilesPut"), name(name ? name : ""), folder(folder), isFolder(isFolder)
{
}

DbFilesPut::~DbFilesPut()
{
    Leave();
}

int DbFilesPut::btree_compare(void* key)
{
    DbFilesPutKey const* other = static_cast<DbFilesPutKey const*>(key);
    // Orders by folder, then by name, giving the other key's sign against this put: folder 3
    // against 5 gives -1.
    if (other->folder != folder) return other->folder < folder ? -1 : 1;
    return strcmp(other->name, name.c_str());
}

int DbFilesPut::btree_compare(btree* other)
{
    DbFilesPutKey key = static_cast<DbFilesPut*>(other)->Key();
    return btree_compare(&key);
}

// Two puts of one file at a time would interleave their chunks.
void DbFilesPut::Start(UTask* user)
{
    this->user = user;
    Log("Start name:%s folder:%llu isFolder:%u", name.c_str(), folder, isFolder);
    if (files->folders && !isFolder) {
        entered = files->EnterPut(this);
        if (!entered) {
            Log("Start TaskFailed, as there is already a PUT for name:%s folder:%llu", name.c_str(), folder);
            return Fail();
        }
    }
    Insert();
}

void DbFilesPut::Insert()
{
    long long now = ITime::TimeStampMilliseconds();
    IPreparedStatement* insert = Statement(DbFiles::INSERT_FILE);
    insert->SetParam(0, name.c_str());
    // -1 marks a file being written until SET_SIZE stores its length; a folder gets 0.
    insert->SetParam(1, isFolder ? 0LL : -1LL);
    insert->SetParam(2, now);
    insert->SetParam(3, now);
    insert->SetParam(4, folder);
    if (files->folders) insert->SetParam(5, isFolder);
    if (!isFolder) {
        // Set before the call so that Ending sees the transaction as open from here on.
        transaction = true;
        Request()->BeginTransaction(this, nullptr);
        if (Dropped()) return;
    }
    Exec(DbFiles::INSERT_FILE, DP_EXEC_FETCH_ALL);
}

void DbFilesPut::DatabaseError(IDatabase* db, db_error_t error)
{
    // Cleared before the base handler runs, so Ending sends no EndTransaction after a database
    // error.
    transaction = false;
    DbFilesTask::DatabaseError(db, error);
}

void DbFilesPut::DatabaseBeginTransactionResult(IDatabase*)
{
    Answered();
}

void DbFilesPut::Result(IDataSet* dataset)
{
    switch (state) {
    case INSERTING: return Inserted(dataset);
    // The answers to DELETE_CONTENT and to the SET_SIZE of -1 both arrive in this state; the end
    // of the transaction moves the task on.
    case CLEARING: return Release(dataset);
    case WRITING:
    case WRITING_LAST:
        Release(dataset);
        return ChunkWritten();
    case SETTING_SIZE:
        Release(dataset);
        // Leaves the puts in progress before the report, so a put of the same file started from
        // TaskComplete is accepted.
        Leave();
        return Succeed();
    case IDLE: FATAL("DbFilesPut::DatabaseExecSQLResult DBFILES_PUT_STATE_IDLE");
    case FAILED: return Release(dataset);
    }
}

// The second column is the size the row had before: a replaced file whose
// size is not 0 may have chunks, also when its last write never ended (-1).
void DbFilesPut::Inserted(IDataSet* dataset)
{
    if (!HasRow(dataset)) {
        Release(dataset);
        Log("Inserted TaskFailed, no row");
        return Fail();
    }
    id = dataset->GetULong64Value(0);
    long long previous = dataset->GetLong64Value(1);
    Release(dataset);
    if (isFolder) return Succeed();
    // Both statements are sent without waiting for an answer; their results are only released.
    if (files->folders && previous != 0) {
        state = CLEARING;
        Statement(DbFiles::DELETE_CONTENT)->SetParam(0, id);
        Exec(DbFiles::DELETE_CONTENT, DP_EXEC_FETCH_ALL);
        if (Dropped()) return;
        IPreparedStatement* size = Statement(DbFiles::SET_SIZE);
        size->SetParam(0, -1LL);
        size->SetParam(1, id);
        Exec(DbFiles::SET_SIZE, DP_EXEC_FETCH_ALL);
        if (Dropped()) return;
    }
    // Cleared before EndTransaction so that a later failure does not end the transaction a second
    // time.
    transaction = false;
    Request()->EndTransaction(this, false);
}

void DbFilesPut::DatabaseEndTransactionResult(IDatabase*)
{
    Answered();
    if (Dropped()) return;
    // A Stop that came during the insert ends the file empty: SET_SIZE with 0 bytes.
    if (stop) return SetSize();
    state = IDLE;
    Progress(0);
}

void DbFilesPut::Write(unsigned char const* data, unsigned int len, bool last)
{
    if (Dropped()) return;
    ASSERT(state == IDLE, "DbFilesPut::Write while not waiting for data");
    state = last ? WRITING_LAST : WRITING;
    // An empty chunk sends nothing; the next step comes through Step, not from inside Write.
    if (!data || !len) return Defer(STEP_CHUNK_WRITTEN);
    // written becomes the stored size: chunks of 1000 and 500 bytes, the second marked last, store
    // 1500.
    written += len;
    IPreparedStatement* chunk = Statement(DbFiles::WRITE_CHUNK);
    chunk->SetParam(0, data, len);
    chunk->SetParam(1, id);
    Exec(DbFiles::WRITE_CHUNK, DP_EXEC_FETCH_ALL);
}

void DbFilesPut::Step(unsigned step)
{
    (void)step;
    ChunkWritten();
}

void DbFilesPut::ChunkWritten()
{
    if (state == WRITING_LAST) return SetSize();
    state = IDLE;
    Progress(0);
}

// While the task waits for data the file ends now; while a chunk is stored,
// that chunk is the last.
void DbFilesPut::Stop()
{
    stop = true;
    if (Dropped()) return;
    // In other states, stop is read later, for example by DatabaseEndTransactionResult.
    if (state == IDLE) {
        state = WRITING_LAST;
        Defer(STEP_CHUNK_WRITTEN);
    }
    else if (state == WRITING) {
        state = WRITING_LAST;
    }
}

void DbFilesPut::SetSize()
{
    state = SETTING_SIZE;
    IPreparedStatement* size = Statement(DbFiles::SET_SIZE);
    size->SetParam(0, static_cast<long long>(written));
    size->SetParam(1, id);
    Exec(DbFiles::SET_SIZE, DP_EXEC_FETCH_ALL);
}

// A transaction still open would keep the connection from everyone else.
void DbFilesPut::Ending()
{
    state = FAILED;
    Leave();
    // Ends an open transaction with true, where the normal path passes false.
    if (!transaction) return;
    transaction = false;
    Request()->EndTransaction(this, true);
}

void DbFilesPut::Leave()
{
    // entered is reset, so completion, Ending and the destructor together leave only once.
    if (entered && files) files->LeavePut(this);
    entered = false;
}

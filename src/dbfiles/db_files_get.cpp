#include "dbfiles/db_files_get.h"

#include "runtime/assertion.h"

DbFilesGet::DbFilesGet(DbFiles* files, unsigned long long id, unsigned int offset)
    : DbFilesTask(files, this, "DbFilesGet"), id(id), offset(offset)
{
}

void DbFilesGet::Start(UTask* user)
{
    this->user = user;
    Log("Start id:%llu offset:%llu", id, offset);
    if (!offset) return ReadChunk(0);
    state = LOCATING;
    Statement(DbFiles::CHUNK_LENGTHS)->SetParam(0, id);
    Exec(DbFiles::CHUNK_LENGTHS, 0);
}

void DbFilesGet::Result(IDataSet* dataset)
{
    if (state == LOCATING) return Located(dataset);
    ChunkRead(dataset);
}

// The chunk that holds the byte at the offset is the first whose end lies
// beyond it: an offset on a boundary starts the next chunk.
void DbFilesGet::Located(IDataSet* dataset)
{
    if (stop) {
        Release(dataset);
        return Finish();
    }
    if (!HasRow(dataset)) {
        Release(dataset);
        Log("DatabaseExecSQLResultOffset dbfiles:%08x id:%llu offset %llu out of range", Address(files), id, offset);
        return Finish();
    }
    unsigned long long length = dataset->GetULong64Value(0);
    if (before + length <= offset) {
        before += length;
        return dataset->FetchNextRow();
    }
    skip = offset - before;
    unsigned long long first = dataset->GetULong64Value(1);
    Release(dataset);
    ReadChunk(first);
}

void DbFilesGet::ReadChunk(unsigned long long first)
{
    state = READING;
    IPreparedStatement* read = Statement(DbFiles::READ_CHUNK);
    read->SetParam(0, id);
    read->SetParam(1, first);
    Exec(DbFiles::READ_CHUNK, 0);
}

// The chunk is copied so that the connection moves on while the user has it.
void DbFilesGet::ChunkRead(IDataSet* dataset)
{
    chunk.clear();
    if (HasRow(dataset)) {
        size_t size = dataset->GetDataSize(0);
        if (size > skip) {
            unsigned char const* data = dataset->GetDataValue(0);
            chunk.assign(data + skip, data + size);
        }
        nextChunk = dataset->GetULong64Value(1) + 1;
        skip = 0;
    }
    Release(dataset);
    if (stop || chunk.empty()) return Finish();
    state = DELIVERED;
    Progress(0);
}

void DbFilesGet::Get(unsigned char const*& data, unsigned int& len)
{
    data = chunk.data();
    len = static_cast<unsigned int>(chunk.size());
}

void DbFilesGet::Read(bool last)
{
    if (Dropped() || state == DONE) return;
    ASSERT(state == DELIVERED, "DbFilesGet::Read before the chunk was delivered");
    if (!last && !stop) return ReadChunk(nextChunk);
    state = DONE;
    Defer(STEP_COMPLETE);
}

// While the user has a chunk the task ends now; otherwise with the next answer.
void DbFilesGet::Stop()
{
    stop = true;
    if (Dropped() || state != DELIVERED) return;
    state = DONE;
    Defer(STEP_COMPLETE);
}

void DbFilesGet::Step(unsigned)
{
    Succeed();
}

void DbFilesGet::Finish()
{
    state = DONE;
    chunk.clear();
    Succeed();
}

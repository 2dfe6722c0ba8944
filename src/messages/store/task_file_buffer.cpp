/*
 * Creates, writes and reads a stored file buffer: a files_buffer row holding a random key and a
 * name, and files_buffer_data rows holding its content as chunks. Opening checks that the id and
 * the key match one row. After that the writer inserts one chunk per Write, and the reader fetches
 * one chunk per Read and holds it until Done.
 */
#include "messages/store/task_file_buffer.h"

#include <cstdint>

#include "runtime/assertion.h"
#include "runtime/debug.h"
#include "runtime/secure_random.h"

TaskCreateFileBuffer::TaskCreateFileBuffer(IDatabase* database, char const* name)
    : TaskStatement(database), name(name ? name : "")
{
    // The URL alphabet: the key travels as a segment of the buffer's URL.
    keyDrawn = SecureRandom::GetChars(key, keyLength, RANDOM_CHARS_URL);
    // A failed draw leaves the key empty and keyDrawn false, which Start turns into a failure
    // before any statement runs.
    key[keyDrawn ? keyLength : 0] = 0;
}

void TaskCreateFileBuffer::Start(UTask* user)
{
    this->user = user;
    if (!keyDrawn) {
        debug->printf("TaskCreateFileBuffer(%08x)::Start no key for the buffer",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
        return Failed();
    }
    database->InsertSQL(this, "INSERT INTO files_buffer (key,name) VALUES (%s,%s)", key, name.c_str());
}

void TaskCreateFileBuffer::DatabaseInsertSQLResult(IDatabase*, unsigned long long id)
{
    // The id is the inserted row's, and is valid only after completion.
    this->id = id;
    Complete();
}

void TaskCreateFileBuffer::Get(unsigned long long& id, char const*& key, char const*& name) const
{
    id = this->id;
    key = this->key;
    name = this->name.c_str();
}

TaskOpenFileBuffer::TaskOpenFileBuffer(IDatabase* database, unsigned long long id, char const* key)
    : database(database), id(id), key(key ? key : ""), hasKey(key != nullptr)
{
}

void TaskOpenFileBuffer::Start(UTask* user)
{
    this->user = user;
    // hasKey keeps a null key apart from an empty one.
    database->ExecSQL(this, 0, "SELECT id FROM files_buffer WHERE id=%llu AND key=%s", id,
                      hasKey ? key.c_str() : nullptr);
}

// The dataset is deleted, dropping the end of the result, before the report.
void TaskOpenFileBuffer::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    bool found = dataset && !dataset->Eot();
    delete dataset;
    if (found)
        Opened();
    else
        Failed();
}

void TaskOpenFileBuffer::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}

void TaskWriteFileBuffer::Opened()
{
    // Progress tells the user that the buffer is open and the first Write may follow.
    Progress(0);
}

void TaskWriteFileBuffer::Write(unsigned char const* data, size_t length, bool last)
{
    this->last = last;
    // last decides whether this insert's result completes the task or asks for the next chunk.
    database->InsertSQL(this, "INSERT INTO files_buffer_data (file, data) VALUES (%llu,%du)", id, data, length);
}

void TaskWriteFileBuffer::Discard()
{
    discarding = true;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "DELETE FROM files_buffer WHERE id=%llu", id);
}

void TaskWriteFileBuffer::DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset)
{
    // Only the discard's delete needs this branch; any other result is the open check's.
    if (!discarding) return TaskOpenFileBuffer::DatabaseExecSQLResult(db, dataset);
    delete dataset;
    Complete();
}

void TaskWriteFileBuffer::DatabaseInsertSQLResult(IDatabase*, unsigned long long)
{
    if (last)
        Complete();
    else
        Progress(0);
}

TaskReadFileBuffer::~TaskReadFileBuffer()
{
    delete dataset;
}

void TaskReadFileBuffer::Opened()
{
    // Leaving notOpen turns later results into chunk results; 0 starts the scan at the lowest id
    // above 0.
    lastChunk = 0;
    Read();
}

void TaskReadFileBuffer::Read()
{
    ASSERT(!dataset, "TaskReadFileBuffer::Read before Done");
    // Rows are stored where there is room, not in id order: without the order
    // a scan could meet a later chunk first and skip the ones before it.
    database->ExecSQL(this, 0,
                      "SELECT id, data FROM files_buffer_data WHERE file=%llu AND id>%llu ORDER BY id LIMIT 1", id,
                      lastChunk);
}

void TaskReadFileBuffer::DatabaseExecSQLResult(IDatabase* db, IDataSet* result)
{
    if (lastChunk == notOpen) return TaskOpenFileBuffer::DatabaseExecSQLResult(db, result);
    if (!result || result->Eot()) {
        delete result;
        return Complete();
    }
    dataset = result;
    // The chunk's id becomes the lower bound of the next Read.
    lastChunk = dataset->GetULong64Value("id");
    Progress(0);
}

void TaskReadFileBuffer::Get(unsigned char const*& data, size_t& length)
{
    data = nullptr;
    length = 0;
    if (!dataset) return;
    length = dataset->GetDataSize("data");
    // Data and length point into the kept dataset and are valid only until Done or an error; an
    // empty chunk gives null and 0.
    data = length ? dataset->GetDataValue("data") : nullptr;
}

// Deleting the chunk's dataset drops the end of its one-row result.
void TaskReadFileBuffer::Done()
{
    delete dataset;
    dataset = nullptr;
}

void TaskReadFileBuffer::DatabaseError(IDatabase* db, db_error_t error)
{
    delete dataset;
    dataset = nullptr;
    TaskOpenFileBuffer::DatabaseError(db, error);
}

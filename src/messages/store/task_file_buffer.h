#pragma once
// File buffers: an upload kept in the database until it is attached, stored
// as a sequence of chunks. A buffer is reached by its id together with its
// key, a secret of 16 unpredictable characters drawn when it is created.

#include <string>

#include "db/database.h"
#include "db/task.h"
#include "messages/store/task_statement.h"

class TaskCreateFileBuffer : public TaskStatement {
public:
    // `name` (the file name) is copied. The key is drawn here, from the
    // operating system's source of unpredictable values.
    TaskCreateFileBuffer(IDatabase* database, char const* name);

    // Completes when the buffer row is stored. Fails at once when no key
    // could be drawn, and on a database error.
    void Start(UTask* user) override;
    // After completion: the buffer's id, its key and the file name (texts
    // valid while the task lives).
    void Get(unsigned long long& id, char const*& key, char const*& name) const;

    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;

private:
    static unsigned const keyLength = 16;

    std::string const name;
    char key[keyLength + 1];
    bool keyDrawn;
    unsigned long long id = 0;
};

// The check of id and key that opens a buffer for reading or writing.
class TaskOpenFileBuffer : public ITask, public UDatabase {
public:
    // Fails when no buffer has the id and the key, before any data moves.
    void Start(UTask* user) override;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

protected:
    // `key` is copied; null matches no buffer.
    TaskOpenFileBuffer(IDatabase* database, unsigned long long id, char const* key);

    // The buffer is found.
    virtual void Opened() = 0;

    IDatabase* const database;
    unsigned long long const id;

private:
    std::string const key;
    bool const hasKey;
};

class TaskWriteFileBuffer : public TaskOpenFileBuffer {
public:
    TaskWriteFileBuffer(IDatabase* database, unsigned long long id, char const* key)
        : TaskOpenFileBuffer(database, id, key)
    {
    }

    // After Start, TaskProgress(task, 0) each time the task is ready for a
    // chunk: first when the buffer is found, then after each chunk but the
    // last is stored; TaskComplete when the last is. TaskFailed for a wrong id
    // or key and on a database error.
    //
    // Writes one chunk of `length` bytes (copied at once), only when ready.
    // A chunk is stored as one statement: keep it well below 100 kB.
    void Write(unsigned char const* data, size_t length, bool last);
    // Instead of the next chunk, only when ready: the buffer goes, with what
    // was stored of it, so that an upload cut short is never read back as a
    // whole file. TaskComplete when it is gone.
    void Discard();

    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    void Opened() override;

    bool last = false;
    bool discarding = false;
};

class TaskReadFileBuffer : public TaskOpenFileBuffer {
public:
    TaskReadFileBuffer(IDatabase* database, unsigned long long id, char const* key)
        : TaskOpenFileBuffer(database, id, key)
    {
    }
    ~TaskReadFileBuffer() override;

    // After Start, per chunk, in the order written, TaskProgress(task, 0):
    // then Get gives the chunk, Done lets go of it, and Read asks for the
    // next. TaskComplete when there is none; TaskFailed for a wrong id or key
    // (before any chunk) and on a database error.
    //
    // The current chunk's bytes, valid until Done; null and 0 for no data.
    void Get(unsigned char const*& data, size_t& length);
    void Done();
    // Only after Done.
    void Read();

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    void Opened() override;

    static unsigned long long const notOpen = ~0ULL;

    unsigned long long lastChunk = notOpen;  // the chunk read last; all bits set until the buffer is found
    IDataSet* dataset = nullptr;             // the current chunk, until Done
};

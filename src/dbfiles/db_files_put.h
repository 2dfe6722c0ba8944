#pragma once
// Writes one file (or creates one folder): the file row is inserted with size
// -1 in a transaction that, in folder-tree mode, also drops the content of a
// file it replaces; then each chunk the user writes is one row of
// "files_data"; at the end the size is stored. A file whose write never ends
// keeps size -1 and its chunks until the next start repairs it.

#include <string>

#include "dbfiles/db_files.h"
#include "dbfiles/db_files_task.h"
#include "util/btree.h"

// The key of the puts in progress.
struct DbFilesPutKey {
    char const* name;
    unsigned long long folder;
};

class DbFilesPut : public IDbFilesPut, public DbFilesTask, public btree {
public:
    DbFilesPut(DbFiles* files, char const* name, unsigned long long folder, bool isFolder);
    ~DbFilesPut() override;

    void Start(UTask* user) override;
    void Stop() override;
    void Write(unsigned char const* data, unsigned int len, bool last) override;
    unsigned long long Get() override { return id; }
    char const* GetName() override { return name.c_str(); }
    DbFilesPutKey Key() const { return {name.c_str(), folder}; }

    // A failed request has ended the transaction already.
    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseBeginTransactionResult(IDatabase* db) override;
    void DatabaseEndTransactionResult(IDatabase* db) override;

    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

private:
    enum State {
        INSERTING = 0,
        CLEARING = 1,      // dropping the content of the file replaced
        IDLE = 2,          // waiting for Write
        WRITING = 3,
        WRITING_LAST = 4,
        SETTING_SIZE = 5,
        FAILED = 6,
    };
    enum Step : unsigned { STEP_CHUNK_WRITTEN = 1 };

    void Result(IDataSet* dataset) override;
    void Step(unsigned step) override;
    void Ending() override;

    void Insert();
    void Inserted(IDataSet* dataset);
    void ChunkWritten();
    void SetSize();
    void Leave();

    std::string const name;
    unsigned long long const folder;
    bool const isFolder;
    State state = INSERTING;
    unsigned long long id = 0;
    unsigned long long written = 0;
    bool entered = false;      // in the puts in progress
    bool transaction = false;  // begun and not yet ended: it holds the connection
};

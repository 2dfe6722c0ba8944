#pragma once
// Reads one file from an offset, one chunk per statement in ascending chunk
// id. An offset past 0 is found from the chunk lengths: the first chunk that
// ends beyond the offset is read first, without the bytes before it.

#include <vector>

#include "dbfiles/db_files.h"
#include "dbfiles/db_files_task.h"

class DbFilesGet : public IDbFilesGet, public DbFilesTask {
public:
    DbFilesGet(DbFiles* files, unsigned long long id, unsigned int offset);

    void Start(UTask* user) override;
    void Stop() override;
    void Get(unsigned char const*& data, unsigned int& len) override;
    void Read(bool last) override;

private:
    enum State { LOCATING, READING, DELIVERED, DONE };
    enum Step : unsigned { STEP_COMPLETE = 1 };

    void Result(IDataSet* dataset) override;
    void Step(unsigned step) override;

    void Located(IDataSet* dataset);
    void ReadChunk(unsigned long long chunk);
    void ChunkRead(IDataSet* dataset);
    void Finish();

    unsigned long long const id;
    unsigned long long const offset;
    State state = READING;
    unsigned long long before = 0;     // the bytes of the chunks before the current length row
    unsigned long long skip = 0;       // the bytes of the next chunk before the offset
    unsigned long long nextChunk = 0;  // the lowest chunk id the next read takes
    std::vector<unsigned char> chunk;  // the current chunk; its room is kept from chunk to chunk
};

/*
 * Holds a stdio stream opened through OpenStreamNoFollow. Read copies bytes through that stream,
 * logging each read and dumping what it got. Close or the destructor ends the stream.
 */
#include "fs/file_read.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "fs/file_system_private.h"
#include "runtime/assertion.h"

FileRead::FileRead(IInstanceLog* log, char const* path) : log(log)
{
    ASSERT(path, "FileRead::FileRead empty filenamePath not allowed");
    file = OpenStreamNoFollow(path, O_RDONLY, "rb");
    if (file) {
        FS_LOG(log, "FileRead(%08x)::FileRead filenamePath:%s", FsAddress(this), path);
        return;
    }
    int error = errno;
    FS_LOG(log, "FileRead(%08x)::FileRead filenamePath:%s couldn't be opened (%u : %s)", FsAddress(this), path,
           unsigned(error), strerror(error));
}

FileRead::~FileRead()
{
    Close();
}

void FileRead::Close()
{
    if (!file) return;
    fclose(file);
    file = nullptr;
}

unsigned long FileRead::Read(void* buffer, unsigned long length)
{
    if (!file) return 0;
    unsigned long got = fread(buffer, 1, length, file);
    // fread returns a short count both at the end and on failure; ferror separates the two, and
    // only a failure is logged as one.
    if (got < length && ferror(file)) {
        int error = errno;
        FS_LOG(log, "FileRead(%08x)::Read failed (%u : %s)", FsAddress(this), unsigned(error), strerror(error));
    }
    FS_LOG(log, "FileRead(%08x)::Read len:%lu", FsAddress(this), got);
    // The dump covers only the bytes actually got, not the whole buffer.
    FsHexdump(log, buffer, got);
    return got;
}

/*
 * Wraps a stdio stream opened through OpenStreamNoFollow and logs each step when a log was given.
 * The constructor leaves file null on failure, so Write and Flush then return false. Close can be
 * called repeatedly, runs from the destructor, and clears file whether or not fclose succeeded.
 */
#include "fs/file_write.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "fs/file_system_private.h"
#include "runtime/assertion.h"

FileWrite::FileWrite(IInstanceLog* log, char const* path, bool append) : log(log)
{
    ASSERT(path, "FileWrite::FileWrite empty filenamePath not allowed");
    // append pairs O_APPEND with "ab", otherwise O_TRUNC with "wb"; O_CREAT with 0666 leaves the
    // final mode to the umask.
    file = OpenStreamNoFollow(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), append ? "ab" : "wb", 0666);
    if (file) {
        FS_LOG(log, "FileWrite(%08x)::FileWrite filenamePath:%s append:%i", FsAddress(this), path, append ? 1 : 0);
        return;
    }
    int error = errno;
    FS_LOG(log, "FileWrite(%08x)::FileWrite filenamePath:%s couldn't be opened (%u : %s)", FsAddress(this), path,
           unsigned(error), strerror(error));
}

FileWrite::~FileWrite()
{
    Close();
}

bool FileWrite::Close()
{
    if (!file) return true;
    bool closed = fclose(file) == 0;
    // Cleared even on failure, because the stream is gone after fclose either way, so a second
    // Close or the destructor must not close it again.
    file = nullptr;
    if (closed) return true;
    int error = errno;
    FS_LOG(log, "FileWrite(%08x)::Close failed (%u : %s)", FsAddress(this), unsigned(error), strerror(error));
    return false;
}

bool FileWrite::Write(void const* data, unsigned long length)
{
    if (!file) return false;
    FS_LOG(log, "FileWrite(%08x)::Write len:%lu", FsAddress(this), length);
    FsHexdump(log, data, length);
    if (fwrite(data, 1, length, file) == length) return true;
    int error = errno;
    FS_LOG(log, "FileWrite(%08x)::Write failed (%u : %s)", FsAddress(this), unsigned(error), strerror(error));
    return false;
}

bool FileWrite::Flush()
{
    if (!file) return false;
    if (fflush(file) == 0) return true;
    int error = errno;
    FS_LOG(log, "FileWrite(%08x)::Flush failed (%u : %s)", FsAddress(this), unsigned(error), strerror(error));
    return false;
}

/*
 * Implements the shared helpers: the address shown in handle log lines, the no-follow open and its
 * stream form, and hex dumps written only under LOG_FILE_SYSTEM.
 */
#include "fs/file_system_private.h"

#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/debug.h"

unsigned FsAddress(void const* object)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object));
}

int OpenNoFollow(char const* path, int flags, mode_t mode)
{
    return open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

FILE* OpenStreamNoFollow(char const* path, int flags, char const* streamMode, mode_t mode)
{
    int fd = OpenNoFollow(path, flags, mode);
    if (fd == -1) return nullptr;
    FILE* stream = fdopen(fd, streamMode);
    if (stream) return stream;
    // close can overwrite errno, so the fdopen error is saved and restored for the caller.
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
}

void FsHexdump(IInstanceLog* log, void const* data, unsigned long length)
{
    if (log && (log->logFlags & LOG_FILE_SYSTEM))
        debug->appHexdump(log->GetAppName(), log->GetAppDomain(), data, length);
}

#pragma once
// What the file-system helpers share behind their public headers: the log line
// of every call, and the one way they open a path.

#include <sys/types.h>

#include <cstdio>

#include "runtime/instance_log.h"

// Every call logs under LOG_FILE_SYSTEM when it was given a log, nothing without.
#define FS_LOG(log, format, ...)                                                                                       \
    do {                                                                                                               \
        if (log) (log)->Log(LOG_FILE_SYSTEM, format, ##__VA_ARGS__);                                                   \
    } while (0)

// The object address of a handle's log lines, "%08x".
unsigned FsAddress(void const* object);

// open(2) that acts on the path itself: a symbolic link there fails with ELOOP
// rather than being followed, and a FIFO or device does not block the caller
// (O_NONBLOCK does not change reading or writing regular files). Close on exec.
int OpenNoFollow(char const* path, int flags, mode_t mode = 0);
// The same as a stream of fopen's `streamMode`; null with errno set on failure.
FILE* OpenStreamNoFollow(char const* path, int flags, char const* streamMode, mode_t mode = 0);

// Writes the hex dump of data read or written when the log has LOG_FILE_SYSTEM.
void FsHexdump(IInstanceLog* log, void const* data, unsigned long length);

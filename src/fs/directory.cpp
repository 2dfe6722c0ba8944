/*
 * Wraps a directory stream opened without following a link at the path. ReadNext hands out one
 * heap entry per regular file or directory, classifying each through IsFileOrDirectory. Close or
 * the destructor ends the stream.
 */
#include "fs/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/file_system_private.h"
#include "runtime/assertion.h"

// The name is copied because readdir reuses its entry on the next call; free pairs with strdup.
DirectoryEntry::DirectoryEntry(char const* name, bool isFile) : name(strdup(name)), isFile(isFile) {}

DirectoryEntry::~DirectoryEntry()
{
    free(name);
}

Directory::Directory(IInstanceLog* log, char const* path) : log(log)
{
    ASSERT(path && *path, "Directory::Directory empty directoryPath not allowed");
    int fd = OpenNoFollow(path, O_RDONLY | O_DIRECTORY);
    if (fd != -1) dir = fdopendir(fd);
    if (dir) {
        FS_LOG(log, "Directory(%08x)::Directory directoryPath:%s", FsAddress(this), path);
        return;
    }
    int error = errno;
    // fdopendir did not take the descriptor, so it is closed here, with errno saved beforehand.
    if (fd != -1) close(fd);
    FS_LOG(log, "Directory(%08x)::Directory directoryPath:%s couldn't be opened (%u : %s)", FsAddress(this), path,
           unsigned(error), strerror(error));
}

Directory::~Directory()
{
    Close();
}

void Directory::Close()
{
    if (!dir) return;
    closedir(dir);
    dir = nullptr;
}

DirectoryEntry* Directory::ReadNext()
{
    if (!dir) return nullptr;
    // readdir returns null both at the end and on failure; clearing errno first tells the two
    // apart.
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        bool isFile;
        // Skipped entries keep the loop reading, so one call may pass over many of them.
        if (!IsFileOrDirectory(entry, &isFile)) continue;
        FS_LOG(log, "Directory(%08x)::ReadNext %s:%s", FsAddress(this), isFile ? "file" : "directory", entry->d_name);
        return new DirectoryEntry(entry->d_name, isFile);
    }
    int error = errno;
    if (error)
        FS_LOG(log, "Directory(%08x)::ReadNext failed (%u : %s)", FsAddress(this), unsigned(error), strerror(error));
    else
        FS_LOG(log, "Directory(%08x)::ReadNext no more files/directories", FsAddress(this));
    return nullptr;
}

// The kind of the entry itself: a link is a link, whatever it points to. File
// systems that do not tell the kind in the entry are asked without following.
bool Directory::IsFileOrDirectory(struct dirent const* entry, bool* isFile) const
{
    if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) return false;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat status;
        // Looked up relative to the open directory, so the name is resolved in the same directory
        // the entry came from.
        if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == -1) return false;
        // Any other kind, a link among them, becomes DT_UNKNOWN and is rejected below.
        type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    *isFile = type == DT_REG;
    return type == DT_REG || type == DT_DIR;
}

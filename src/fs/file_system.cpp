/*
 * Offers file-system operations as static calls that log their outcome and return a flag, a number
 * (-1 on failure), a name or a new object. Status lookups and changes go through the *at calls
 * with AT_SYMLINK_NOFOLLOW, so a link at the path is examined or changed itself. File opens go
 * through OpenNoFollow or OpenStreamNoFollow. Helpers in the anonymous namespace loop over partial
 * reads and writes, pick one field out of stat, turn statvfs blocks into bytes, and remove a tree
 * through RemoveEntry and RemoveEntries, which call each other once per directory level.
 */
#include "fs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "fs/directory.h"
#include "fs/elf_binary.h"
#include "fs/file_read.h"
#include "fs/file_system_private.h"
#include "fs/file_write.h"

namespace {

// read() until `length` bytes, the end of the file, or a failure (-1, errno set).
long ReadFully(int fd, char* buffer, long length)
{
    // Example: length 10 on a 6-byte file gets 6, then 0, and returns 6.
    long got = 0;
    while (got < length) {
        ssize_t n = read(fd, buffer + got, size_t(length - got));
        if (n == 0) break;
        if (n == -1) {
            // A read interrupted by a signal is retried, not taken as a failure.
            if (errno == EINTR) continue;
            return -1;
        }
        got += n;
    }
    return got;
}

bool WriteFully(int fd, char const* data, long length)
{
    while (length > 0) {
        // write may take fewer bytes than asked; the loop resumes after the part it took.
        ssize_t n = write(fd, data, size_t(length));
        if (n == -1) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

// The status of what is at the path, a link itself included.
bool StatusAt(char const* path, struct stat* status)
{
    // AT_FDCWD resolves a relative path against the working directory, just as stat would.
    return fstatat(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW) == 0;
}

// One number from the status of what is at the path; -1 when nothing is there.
long long StatusValue(char const* path, IInstanceLog* log, char const* operation, char const* name,
                      long long (*select)(struct stat const&))
{
    struct stat status;
    if (!StatusAt(path, &status)) {
        int error = errno;
        FS_LOG(log, "FileSystem::%s filenamePath:%s stat() failed (%u : %s)", operation, path, unsigned(error),
               strerror(error));
        return -1;
    }
    // select is a capture-less lambda from the caller, converted to a plain function pointer.
    long long value = select(status);
    FS_LOG(log, "FileSystem::%s filenamePath:%s %s:%lld", operation, path, name, value);
    return value;
}

// Total or used bytes of the file system that holds the path (the link itself
// when the path is one); -1 on failure.
long long FileSystemSpace(char const* path, IInstanceLog* log, char const* operation, bool used)
{
    struct statvfs space;
    // O_PATH needs no read access to the target, and O_NOFOLLOW makes a link yield its own
    // descriptor.
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    bool known = fd != -1 && fstatvfs(fd, &space) == 0;
    // Saved before close, which may change errno.
    int error = errno;
    if (fd != -1) close(fd);
    if (!known) {
        FS_LOG(log, "FileSystem::%s path:%s statvfs() failed (%u : %s)", operation, path, unsigned(error),
               strerror(error));
        return -1;
    }
    // f_bfree counts reserved blocks as free, so used excludes them; example: f_blocks 1000,
    // f_bfree 250 and f_frsize 4096 give 750 * 4096 = 3072000 bytes.
    unsigned long long blocks = used ? space.f_blocks - space.f_bfree : space.f_blocks;
    long long bytes = (long long)(blocks * space.f_frsize);
    FS_LOG(log, "FileSystem::%s path:%s bytes:%lld", operation, path, bytes);
    return bytes;
}

// Declared ahead because RemoveEntry and RemoveEntries call each other.
bool RemoveEntries(int fd, std::string const& path, IInstanceLog* log);

void LogRemoveFailure(IInstanceLog* log, std::string const& path, char const* what, int error)
{
    FS_LOG(log, "FileSystem::RemoveDirectory %s couldn't be %s (%u : %s)", path.c_str(), what, unsigned(error),
           strerror(error));
}

// A directory is opened below its parent without following, emptied and
// removed; anything else, a link to a directory included, is unlinked.
bool RemoveEntry(int parent, char const* name, std::string const& path, IInstanceLog* log)
{
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // ENOTDIR means the entry is no directory and ELOOP that it is a link; both fall through to a
    // plain unlink, while any other open failure stops the removal.
    if (fd == -1 && errno != ENOTDIR && errno != ELOOP) {
        LogRemoveFailure(log, path, "opened", errno);
        return false;
    }
    // RemoveEntries closes fd in every case, so it is not closed here.
    if (fd != -1 && !RemoveEntries(fd, path, log)) return false;
    // AT_REMOVEDIR is used only for an entry opened as a directory, which is empty by now.
    if (unlinkat(parent, name, fd != -1 ? AT_REMOVEDIR : 0) == 0) return true;
    LogRemoveFailure(log, path, "removed", errno);
    return false;
}

// Empties the directory open at `fd`, which this closes.
bool RemoveEntries(int fd, std::string const& path, IInstanceLog* log)
{
    // On success the DIR owns fd and closedir closes it; on failure fd is closed by hand.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        LogRemoveFailure(log, path, "opened", errno);
        close(fd);
        return false;
    }
    bool emptied = true;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        // The path string serves only the log; the removal itself goes by name below the open
        // directory.
        emptied = RemoveEntry(dirfd(dir), entry->d_name, path + "/" + entry->d_name, log);
        if (!emptied) break;
        // Cleared again after each entry, so that a later null from readdir tells a read failure
        // from the end.
        errno = 0;
    }
    // Checked only when the loop ended through readdir; a failed entry has already logged its own
    // cause.
    if (emptied && errno) {
        LogRemoveFailure(log, path, "read", errno);
        emptied = false;
    }
    closedir(dir);
    return emptied;
}

}  // namespace

bool FileSystem::ReadWholeFile(char const* path, char* buffer, int size, IInstanceLog* log)
{
    // At least one byte is needed for the terminating zero.
    if (size < 1) {
        FS_LOG(log, "FileSystem::ReadWholeFile filename: %s couldn't be read, buffer size %i should be increased", path,
               size);
        return false;
    }
    *buffer = 0;
    int fd = OpenNoFollow(path, O_RDONLY);
    if (fd == -1) {
        int error = errno;
        FS_LOG(log, "FileSystem::ReadWholeFile filename:%s couldn't be opened (%u : %s)", path, unsigned(error),
               strerror(error));
        return false;
    }
    // One byte of the buffer is kept for the terminating zero.
    long got = ReadFully(fd, buffer, size - 1);
    char beyond;
    // A file that fills the buffer exactly is probed for one more byte. Example: size 8 leaves
    // room for 7; a 7-byte file reads 0 more and succeeds, while an 8-byte file reads 1 more and
    // fails as too large.
    long more = got == size - 1 ? ReadFully(fd, &beyond, 1) : 0;
    int error = errno;
    close(fd);
    if (got == -1 || more == -1) {
        FS_LOG(log, "FileSystem::ReadWholeFile filename:%s couldn't be read (%u : %s)", path, unsigned(error),
               strerror(error));
        return false;
    }
    // Even when the file is too large, the buffer holds its first size - 1 bytes, terminated.
    buffer[got] = 0;
    if (more) {
        FS_LOG(log, "FileSystem::ReadWholeFile filename: %s couldn't be read, buffer size %i should be increased", path,
               size);
        return false;
    }
    FS_LOG(log, "FileSystem::ReadWholeFile filename:%s read:%li", path, got);
    return true;
}

bool FileSystem::WriteWholeFile(char const* path, char const* text, int size, IInstanceLog* log)
{
    // Created with 0666 before the umask; an existing file is truncated.
    int fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd == -1) {
        int error = errno;
        FS_LOG(log, "FileSystem::WriteWholeFile filename:%s couldn't be opened (%u : %s)", path, unsigned(error),
               strerror(error));
        return false;
    }
    // fsync makes the content durable before success is reported.
    bool written = WriteFully(fd, text, size) && fsync(fd) == 0;
    int error = errno;
    // A close failure counts only when everything before it succeeded, so error keeps the first
    // cause.
    if (close(fd) == -1 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        FS_LOG(log, "FileSystem::WriteWholeFile filename:%s couldn't be written (%u : %s)", path, unsigned(error),
               strerror(error));
        return false;
    }
    FS_LOG(log, "FileSystem::WriteWholeFile filename:%s written:%i", path, size);
    return true;
}

bool FileSystem::ScanFile(IInstanceLog* log, char const* path, char const* format, ...)
{
    FILE* file = OpenStreamNoFollow(path, O_RDONLY, "r");
    if (!file) {
        int error = errno;
        FS_LOG(log, "FileSystem::ScanFile filename:%s couldn't be opened (%u : %s)", path, unsigned(error),
               strerror(error));
        return false;
    }
    va_list args;
    va_start(args, format);
    // items holds the number of conversions matched, or EOF, and is only logged.
    int items = vfscanf(file, format, args);
    va_end(args);
    fclose(file);
    FS_LOG(log, "FileSystem::ScanFile filename:%s items:%i", path, items);
    return true;
}

bool FileSystem::FileExists(char const* path, IInstanceLog* log)
{
    struct stat status;
    // A dangling link counts as existing, since the link itself is examined.
    bool exists = StatusAt(path, &status);
    FS_LOG(log, "FileSystem::FileExists filenamePath:%s exists:%i", path, exists ? 1 : 0);
    return exists;
}

long long FileSystem::GetLastWriteTime(char const* path, IInstanceLog* log)
{
    return StatusValue(path, log, "GetLastWriteTime", "lastWriteTime",
                       [](struct stat const& status) { return (long long)status.st_mtime; });
}

long long FileSystem::GetFileSize(char const* path, IInstanceLog* log)
{
    return StatusValue(path, log, "GetFileSize", "size",
                       [](struct stat const& status) { return (long long)status.st_size; });
}

long long FileSystem::GetFileBlockSize(char const* path, IInstanceLog* log)
{
    return StatusValue(path, log, "GetFileBlockSize", "blockSize",
                       [](struct stat const& status) { return (long long)status.st_blksize; });
}

bool FileSystem::Rename(char const* oldPath, char const* newPath, IInstanceLog* log)
{
    // rename acts on the last component itself, so a link there is moved, not its target; an
    // existing newPath is replaced.
    if (rename(oldPath, newPath) == 0) {
        FS_LOG(log, "FileSystem::Rename %s to %s", oldPath, newPath);
        return true;
    }
    int error = errno;
    FS_LOG(log, "FileSystem::Rename %s to %s failed (%u : %s)", oldPath, newPath, unsigned(error), strerror(error));
    return false;
}

bool FileSystem::RemoveFile(char const* path, IInstanceLog* log)
{
    // remove unlinks a file or a link, and removes a directory only when it is empty.
    if (remove(path) == 0) {
        FS_LOG(log, "FileSystem::RemoveFile filenamePath:%s removed", path);
        return true;
    }
    int error = errno;
    FS_LOG(log, "FileSystem::RemoveFile filenamePath:%s couldn't be removed (%u : %s)", path, unsigned(error),
           strerror(error));
    return false;
}

// mkdir itself refuses any existing path, a dangling link included, so no
// check before it can be overtaken.
bool FileSystem::CreateDirectory(char const* path, mode_t mode, IInstanceLog* log)
{
    if (mkdir(path, mode) == 0) {
        FS_LOG(log, "FileSystem::CreateDirectory directoryPath:%s created", path);
        return true;
    }
    int error = errno;
    FS_LOG(log, "FileSystem::CreateDirectory directoryPath:%s couldn't be created (%u : %s)", path, unsigned(error),
           strerror(error));
    return false;
}

// The tree is walked through directory descriptors, each opened below its
// parent without following, so a link met on the way, or a directory replaced
// by a link while the walk runs, is removed as a link and its target is never
// entered. One sync at the end makes the whole removal durable.
bool FileSystem::RemoveDirectory(char const* path, IInstanceLog* log)
{
    // Only this top open refuses a link by itself; entries below are handled by RemoveEntry.
    int fd = OpenNoFollow(path, O_RDONLY | O_DIRECTORY);
    if (fd == -1) {
        int error = errno;
        LogRemoveFailure(log, path, "opened", error);
        return false;
    }
    if (!RemoveEntries(fd, path, log)) return false;
    // Removed by path after emptying, as no descriptor of its parent is held.
    if (rmdir(path) == -1) {
        int error = errno;
        LogRemoveFailure(log, path, "removed", error);
        return false;
    }
    // sync flushes every mounted file system, not only this one.
    sync();
    FS_LOG(log, "FileSystem::RemoveDirectory directoryPath:%s removed", path);
    return true;
}

bool FileSystem::ChangeOwner(char const* path, char const* user, char const* group, IInstanceLog* log)
{
    struct passwd* owner = getpwnam(user);
    struct group* ownerGroup = getgrnam(group);
    // Both names must resolve before any change is made.
    if (!owner || !ownerGroup) {
        FS_LOG(log, "FileSystem::ChangeOwner path:%s user %s or group %s not found", path, user, group);
        return false;
    }
    // AT_SYMLINK_NOFOLLOW changes the owner of a link itself, not of its target.
    if (fchownat(AT_FDCWD, path, owner->pw_uid, ownerGroup->gr_gid, AT_SYMLINK_NOFOLLOW) == 0) {
        FS_LOG(log, "FileSystem::ChangeOwner path:%s owner:%s group:%s", path, user, group);
        return true;
    }
    int error = errno;
    FS_LOG(log, "FileSystem::ChangeOwner path:%s owner:%s group:%s failed (%u : %s)", path, user, group,
           unsigned(error), strerror(error));
    return false;
}

bool FileSystem::ChangeMode(char const* path, mode_t mode, IInstanceLog* log)
{
    if (fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0) {
        FS_LOG(log, "FileSystem::ChangeMode path:%s mode:%o", path, unsigned(mode));
        return true;
    }
    int error = errno;
    FS_LOG(log, "FileSystem::ChangeMode path:%s mode:%o failed (%u : %s)", path, unsigned(mode), unsigned(error),
           strerror(error));
    return false;
}

long long FileSystem::GetFileSystemTotalSize(char const* path, IInstanceLog* log)
{
    // All blocks of the file system, free ones included, in bytes.
    return FileSystemSpace(path, log, "GetFileSystemTotalSize", false);
}

long long FileSystem::GetFileSystemUsedSpace(char const* path, IInstanceLog* log)
{
    // Blocks not free, in bytes; reserved blocks count as free.
    return FileSystemSpace(path, log, "GetFileSystemUsedSpace", true);
}

bool FileSystem::CheckSystemUser(char const* user, char const* group, IInstanceLog* log)
{
    // The result is true only when neither the user nor the group name exists yet.
    if (getpwnam(user)) {
        FS_LOG(log, "FileSystem::CheckSystemUser, user %s already in use", user);
        return false;
    }
    if (getgrnam(group)) {
        FS_LOG(log, "FileSystem::CheckSystemUser, group %s already in use", group);
        return false;
    }
    FS_LOG(log, "FileSystem::CheckSystemUser, user %s and group %s are free", user, group);
    return true;
}

char const* FileSystem::GetFileSystemUser(char const* path, IInstanceLog* log)
{
    struct stat status;
    if (!StatusAt(path, &status)) {
        int error = errno;
        FS_LOG(log, "FileSystem::GetFileSystemUser path:%s stat() failed (%u : %s)", path, unsigned(error),
               strerror(error));
        return nullptr;
    }
    // getpwuid returns storage that its next call overwrites, so the returned name holds only
    // until then.
    struct passwd* owner = getpwuid(status.st_uid);
    if (!owner) {
        FS_LOG(log, "FileSystem::GetFileSystemUser path:%s owner %u has no name", path, unsigned(status.st_uid));
        return nullptr;
    }
    FS_LOG(log, "FileSystem::GetFileSystemUser path:%s user:%s", path, owner->pw_name);
    return owner->pw_name;
}

// Each Open* call returns a new object even when opening failed; the caller deletes it and checks
// IsOpen().
Directory* FileSystem::OpenDirectory(char const* path, IInstanceLog* log)
{
    return new Directory(log, path);
}

FileRead* FileSystem::OpenReadFile(char const* path, IInstanceLog* log)
{
    return new FileRead(log, path);
}

FileWrite* FileSystem::OpenWriteFile(char const* path, bool append, IInstanceLog* log)
{
    return new FileWrite(log, path, append);
}

ElfBinary* FileSystem::OpenElfBinary(char const* path, IInstanceLog* log)
{
    return new ElfBinary(path, log);
}

#pragma once
// Blocking helpers for small files and directories. Each takes an optional log
// last (first for ScanFile): with one, every call logs its success or failure
// (errno and its text) under LOG_FILE_SYSTEM; with null nothing is logged.
// Run-time failures only show in the result; nothing throws or asserts.
//
// An operation acts on the path it is given and never on one it was not given:
// a symbolic link at the path is the link itself (it is not opened, inspected,
// chmod'ed or chowned through), and RemoveDirectory removes links inside the
// tree, never their targets.

#include <sys/types.h>

class IInstanceLog;
class Directory;
class FileRead;
class FileWrite;
class ElfBinary;

class FileSystem {
public:
    // The whole file into `buffer` with a terminating zero: at most size - 1
    // bytes of content. False when the file cannot be opened or read, or does
    // not fit (then the buffer holds the part that did).
    static bool ReadWholeFile(char const* path, char* buffer, int size, IInstanceLog* log = nullptr);
    // Creates or truncates the file (mode 0666 less the umask), writes `size`
    // bytes, forces them to disk. True when all of it is there.
    static bool WriteWholeFile(char const* path, char const* text, int size, IInstanceLog* log = nullptr);
    // vfscanf over the file; true when the file could be opened.
    static bool ScanFile(IInstanceLog* log, char const* path, char const* format, ...)
        __attribute__((format(scanf, 3, 4)));

    // Whether anything, a dangling link included, is at the path.
    static bool FileExists(char const* path, IInstanceLog* log = nullptr);
    // Seconds since the epoch, -1 when nothing is at the path.
    static long long GetLastWriteTime(char const* path, IInstanceLog* log = nullptr);
    // Bytes, -1 when nothing is at the path.
    static long long GetFileSize(char const* path, IInstanceLog* log = nullptr);
    // The preferred block size for writing the file, -1 when nothing is at the path.
    static long long GetFileBlockSize(char const* path, IInstanceLog* log = nullptr);

    static bool Rename(char const* oldPath, char const* newPath, IInstanceLog* log = nullptr);
    // A file, a link or an empty directory.
    static bool RemoveFile(char const* path, IInstanceLog* log = nullptr);
    // True only when the directory was created: anything already at the path is
    // left alone and gives false.
    static bool CreateDirectory(char const* path, mode_t mode, IInstanceLog* log = nullptr);
    // Removes the directory and everything in it, subdirectories included, then
    // syncs. A link at the path is not a directory: false, nothing removed.
    static bool RemoveDirectory(char const* path, IInstanceLog* log = nullptr);

    // Looks both names up; false when either is unknown or the change fails.
    static bool ChangeOwner(char const* path, char const* user, char const* group, IInstanceLog* log = nullptr);
    // False for a link: links have no mode of their own.
    static bool ChangeMode(char const* path, mode_t mode, IInstanceLog* log = nullptr);

    // Of the file system that holds the path, in bytes; -1 on failure.
    static long long GetFileSystemTotalSize(char const* path, IInstanceLog* log = nullptr);
    static long long GetFileSystemUsedSpace(char const* path, IInstanceLog* log = nullptr);

    // True when neither the user nor the group exists yet.
    static bool CheckSystemUser(char const* user, char const* group, IInstanceLog* log = nullptr);
    // The name of the owner of what is at the path, valid until the next user
    // lookup of the process; null when nothing is there or the owner has no name.
    static char const* GetFileSystemUser(char const* path, IInstanceLog* log = nullptr);

    // New handles; the caller deletes them and asks IsOpen() for the outcome.
    static Directory* OpenDirectory(char const* path, IInstanceLog* log = nullptr);
    static FileRead* OpenReadFile(char const* path, IInstanceLog* log = nullptr);
    static FileWrite* OpenWriteFile(char const* path, bool append, IInstanceLog* log = nullptr);
    static ElfBinary* OpenElfBinary(char const* path, IInstanceLog* log = nullptr);
};

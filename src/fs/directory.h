#pragma once
// The entries of one directory, one at a time.

#include <dirent.h>  // DIR

class IInstanceLog;

// One entry, a regular file or a directory.
class DirectoryEntry {
public:
    DirectoryEntry(char const* name, bool isFile);
    DirectoryEntry(DirectoryEntry const&) = delete;
    DirectoryEntry& operator=(DirectoryEntry const&) = delete;
    ~DirectoryEntry();

    char const* GetName() const { return name; }
    // A regular file; otherwise a directory.
    bool IsFile() const { return isFile; }

private:
    char* const name;
    bool const isFile;
};

class Directory {
public:
    // A null or empty path is a programming error. A link at the path is not
    // opened (IsOpen() is false).
    Directory(IInstanceLog* log, char const* path);
    Directory(Directory const&) = delete;
    Directory& operator=(Directory const&) = delete;
    ~Directory();  // closes

    bool IsOpen() const { return dir != nullptr; }
    void Close();
    // The next regular file or directory, as a new entry that the caller
    // deletes. "." and "..", links (whatever they point to), and other kinds are
    // skipped. Null at the end, when not open, or on a read failure.
    DirectoryEntry* ReadNext();

private:
    bool IsFileOrDirectory(struct dirent const* entry, bool* isFile) const;

    IInstanceLog* const log;
    DIR* dir = nullptr;
};

#pragma once
// A file opened for reading bytes.

#include <cstdio>

class IInstanceLog;

class FileRead {
public:
    // A null path is a programming error. A link at the path is not opened
    // (IsOpen() is false).
    FileRead(IInstanceLog* log, char const* path);
    FileRead(FileRead const&) = delete;
    FileRead& operator=(FileRead const&) = delete;
    ~FileRead();  // closes

    bool IsOpen() const { return file != nullptr; }
    void Close();
    // Up to `length` bytes; fewer only at the end of the file or on a read
    // failure (which is logged); 0 at the end and when not open.
    unsigned long Read(void* buffer, unsigned long length);

private:
    IInstanceLog* const log;
    FILE* file = nullptr;
};

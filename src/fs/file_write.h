#pragma once
// A file opened for writing bytes, buffered until Flush or Close.

#include <cstdio>

class IInstanceLog;

class FileWrite {
public:
    // Creates the file (mode 0666 less the umask) or opens it for appending or
    // truncated. A null path is a programming error. A link at the path is not
    // opened (IsOpen() is false).
    FileWrite(IInstanceLog* log, char const* path, bool append);
    FileWrite(FileWrite const&) = delete;
    FileWrite& operator=(FileWrite const&) = delete;
    ~FileWrite();  // closes

    bool IsOpen() const { return file != nullptr; }
    // False when buffered data could not be written out.
    bool Close();
    // True when all bytes were taken; false when not open.
    bool Write(void const* data, unsigned long length);
    // Hands the buffered bytes to the system; false on failure or when not open.
    bool Flush();

private:
    IInstanceLog* const log;
    FILE* file = nullptr;
};

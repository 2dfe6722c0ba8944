#pragma once
// What the ELF header of a file says: whether it is one, whether it is an
// executable, and for which machine.

class IInstanceLog;

class ElfBinary {
public:
    // Opens the file and reads the start of its header. A null path is a
    // programming error. A link at the path is not opened.
    ElfBinary(char const* path, IInstanceLog* log);
    ElfBinary(ElfBinary const&) = delete;
    ElfBinary& operator=(ElfBinary const&) = delete;
    ~ElfBinary();  // closes

    bool IsOpen() const { return fd != -1; }
    void Close();
    // The header read at opening stays after Close. A file shorter than the
    // header is none of the following.
    bool IsElfBinary() const;
    // Of type executable (2).
    bool IsExecutable() const;
    // 1 for ARM (machine 40), 2 for x86-64 (machine 62), 0 for anything else.
    int GetArchitecture() const;

private:
    unsigned Half(unsigned offset) const;

    int fd = -1;
    unsigned char header[20] = {};
    bool complete = false;  // all of `header` was read
};

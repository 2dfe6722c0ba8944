/*
 * Reads the first 20 bytes of a file once, at construction, and answers every question from that
 * copy, which stays after Close. Half reads the 16-bit type and machine fields in the byte order
 * named by the identification byte.
 */
#include "fs/elf_binary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/file_system_private.h"
#include "runtime/assertion.h"

namespace {

// Offsets and values of the ELF header.
constexpr unsigned dataEncoding = 5;  // in the identification: 2 for big-endian
constexpr unsigned typeOffset = 16;
constexpr unsigned machineOffset = 18;
constexpr unsigned typeExecutable = 2;
constexpr unsigned machineArm = 40;
constexpr unsigned machineX86_64 = 62;

}  // namespace

ElfBinary::ElfBinary(char const* path, IInstanceLog* log)
{
    ASSERT(path, "ElfBinary::ElfBinary empty binary path not allowed");
    fd = OpenNoFollow(path, O_RDONLY);
    // One check covers both a failed open and a failed read; errno comes from whichever of them
    // failed.
    ssize_t got = fd == -1 ? -1 : pread(fd, header, sizeof(header), 0);
    if (got == -1) {
        int error = errno;
        FS_LOG(log, "ElfBinary(%08x)::ElfBinary binaryPath:%s couldn't be read (%u : %s)", FsAddress(this), path,
               unsigned(error), strerror(error));
        return;
    }
    // A shorter file stays open but answers no to every question, as complete stays false.
    complete = got == ssize_t(sizeof(header));
    FS_LOG(log, "ElfBinary(%08x)::ElfBinary binaryPath:%s elf:%i executable:%i architecture:%i", FsAddress(this),
           path, IsElfBinary() ? 1 : 0, IsExecutable() ? 1 : 0, GetArchitecture());
}

ElfBinary::~ElfBinary()
{
    Close();
}

void ElfBinary::Close()
{
    if (fd == -1) return;
    close(fd);
    fd = -1;
}

bool ElfBinary::IsElfBinary() const
{
    // The four identifying bytes every ELF file starts with.
    return complete && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
}

bool ElfBinary::IsExecutable() const
{
    return IsElfBinary() && Half(typeOffset) == typeExecutable;
}

int ElfBinary::GetArchitecture() const
{
    if (!IsElfBinary()) return 0;
    unsigned machine = Half(machineOffset);
    // Example: machine bytes 62 and 0 in a little-endian header give 62, so 2 is returned.
    return machine == machineArm ? 1 : machine == machineX86_64 ? 2 : 0;
}

// A 16-bit field in the byte order the header declares.
unsigned ElfBinary::Half(unsigned offset) const
{
    unsigned first = header[offset], second = header[offset + 1];
    // Example: the bytes 0 and 2 read as 2 when byte 5 is 2, and as 512 otherwise.
    return header[dataEncoding] == 2 ? first << 8 | second : second << 8 | first;
}

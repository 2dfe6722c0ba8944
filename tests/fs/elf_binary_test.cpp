/*
 * These tests cover ElfBinary, which reads a file's header to tell whether it is ELF, whether it
 * is an executable, and an architecture number. The headers are built by hand in either byte order
 * and written to a temporary file. Each case is checked through the accessors, both before and
 * after Close. Links and missing files are not read, and a null path ends the process.
 */
#include "fs/elf_binary.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "fs/file_system.h"
#include "fs_fixture.h"
#include "support/stderr_debug.h"

namespace {

using ElfBinaryTest = FsTest;

// The first 20 bytes of an ELF header: identification, type, machine.
std::string Header(bool bigEndian, unsigned type, unsigned machine)
{
    // Per the ELF standard these bytes are the magic number, class 2 for 64-bit, data encoding 1
    // for little-endian or 2 for big-endian, and version 1. Padding then fills the 16-byte
    // identification.
    std::string header = {0x7f, 'E', 'L', 'F', 2, char(bigEndian ? 2 : 1), 1, 0};
    header.resize(16, 0);
    // Appends a 16-bit value in the byte order the header declares.
    auto half = [&](unsigned value) {
        char high = char(value >> 8), low = char(value & 0xff);
        header += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    half(type);
    half(machine);
    // 16 + 2 + 2 + 44 = 64 bytes, the size of a 64-bit ELF header.
    return header + std::string(44, 0);
}

struct Case {
    char const* name;
    std::string content;
    bool elf;
    bool executable;
    int architecture;
};

TEST_F(ElfBinaryTest, HeaderTellsKindTypeAndMachine)
{
    // In ELF, type 2 is an executable and 3 is a shared object. The big-endian case expects the
    // same architecture as its little-endian twin, which shows the declared byte order is
    // honoured. The cut header is 19 bytes, one short of a complete machine field, and reads as
    // not ELF.
    std::vector<Case> const cases = {
        {"x86-64 executable", Header(false, 2, 62), true, true, 2},
        {"ARM shared object", Header(false, 3, 40), true, false, 1},
        {"big-endian ARM executable", Header(true, 2, 40), true, true, 1},
        {"executable for another machine", Header(false, 2, 183), true, true, 0},
        {"script", "#!/bin/sh\necho this is no binary at all\n", false, false, 0},
        {"cut header", Header(false, 2, 62).substr(0, 19), false, false, 0},
        {"empty", "", false, false, 0},
    };
    for (auto const& test : cases) {
        // The same path is rewritten for each case.
        std::string path = File("binary", test.content);
        ElfBinary* binary = FileSystem::OpenElfBinary(path.c_str(), &log);
        // Even an empty file or a script opens; only the header checks fail.
        EXPECT_TRUE(binary->IsOpen()) << test.name;
        EXPECT_EQ(binary->IsElfBinary(), test.elf) << test.name;
        EXPECT_EQ(binary->IsExecutable(), test.executable) << test.name;
        EXPECT_EQ(binary->GetArchitecture(), test.architecture) << test.name;
        binary->Close();
        EXPECT_FALSE(binary->IsOpen());
        EXPECT_EQ(binary->IsElfBinary(), test.elf) << test.name << ": the header stays after Close";
        delete binary;
    }
}

TEST_F(ElfBinaryTest, TheRunningTestProgramIsAnElfBinary)
{
    char self[4096];
    // readlink does not terminate the string, so one byte is kept free for the terminator.
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    ElfBinary binary(self, &log);
    EXPECT_TRUE(binary.IsElfBinary());
#if defined(__x86_64__)
    // The expected value is checked only on x86_64 builds.
    EXPECT_EQ(binary.GetArchitecture(), 2);
#endif
}

TEST_F(ElfBinaryTest, LinksAndMissingFilesAreNotRead)
{
    // The link points at a valid header, yet it is not read.
    std::string link = Link("link", File("binary", Header(false, 2, 62)));
    ElfBinary linked(link.c_str(), &log);
    EXPECT_FALSE(linked.IsOpen());
    EXPECT_FALSE(linked.IsElfBinary());
    std::string missing = Path("missing");
    ElfBinary absent(missing.c_str(), &log);
    EXPECT_FALSE(absent.IsOpen());
    // 2 is the errno value ENOENT.
    EXPECT_TRUE(capture.Contains("::ElfBinary binaryPath:" + missing + " couldn't be read (2 : "));
}

TEST(ElfBinaryDeathTest, NullPathIsAProgrammingError)
{
    // A null path stops the process in the constructor.
    EXPECT_DEATH((LogToStderr(), ElfBinary(nullptr, nullptr)), "ElfBinary::ElfBinary empty binary path not allowed");
}

}  // namespace

/*
 * Checks the FileRead and FileWrite handles against a temporary folder of FsTest. Bytes that are
 * written, flushed and closed come back unchanged when read in chunks. Append mode keeps the old
 * content, while the other mode drops it. The bytes are hex-dumped to the captured log only while
 * the log's flags hold LOG_FILE_SYSTEM. Symbolic links and missing paths leave a handle closed,
 * with the errno in the log line, and a null path ends the process with a message.
 */
#include <string>
#include <vector>

#include "fs/file_read.h"
#include "fs/file_system.h"
#include "fs/file_write.h"
#include "fs_fixture.h"
#include "support/stderr_debug.h"

namespace {

using FileHandlesTest = FsTest;

// Reads until Read returns 0, which the loop takes as the end; no call may give more than `chunk`
// bytes. For 1000 bytes and chunk 64 that is 15 full reads, one of 40, then the 0 that stops it.
std::string ReadInChunks(FileRead& file, unsigned long chunk)
{
    std::string all;
    std::vector<char> buffer(chunk);
    while (unsigned long got = file.Read(buffer.data(), chunk)) {
        EXPECT_LE(got, chunk);
        all.append(buffer.data(), got);
    }
    return all;
}

TEST_F(FileHandlesTest, WrittenBytesReadBackInChunks)
{
    std::string path = Path("data");
    std::string bytes;
    // i * 7 is cut to char, so the 1000 bytes include a zero byte (i = 0) and high values, not
    // only text.
    for (int i = 0; i < 1000; i++) bytes += char(i * 7);
    FileWrite* write = FileSystem::OpenWriteFile(path.c_str(), false, &log);
    ASSERT_TRUE(write->IsOpen());
    EXPECT_TRUE(write->Write(bytes.data(), 600));
    EXPECT_TRUE(write->Flush());
    // After Flush the first 600 bytes must already be in the file, while the handle is still open.
    EXPECT_EQ(Content(path), bytes.substr(0, 600));
    EXPECT_TRUE(write->Write(bytes.data() + 600, 400));
    EXPECT_TRUE(write->Close());
    EXPECT_FALSE(write->IsOpen());
    // Once closed, the handle must refuse to write.
    EXPECT_FALSE(write->Write("x", 1));
    delete write;

    FileRead* read = FileSystem::OpenReadFile(path.c_str(), &log);
    ASSERT_TRUE(read->IsOpen());
    EXPECT_EQ(ReadInChunks(*read, 64), bytes);
    // At the end, and again after Close, Read reports 0 bytes.
    EXPECT_EQ(read->Read(&bytes[0], 1), 0u);
    read->Close();
    EXPECT_EQ(read->Read(&bytes[0], 1), 0u);
    delete read;
}

TEST_F(FileHandlesTest, AppendKeepsTheContentTruncateDropsIt)
{
    std::string path = File("data", "old");
    {
        // The third argument picks append (true) or truncate (false); the block ends each handle's
        // life before Content reads the file.
        FileWrite append(&log, path.c_str(), true);
        EXPECT_TRUE(append.Write("+new", 4));
    }
    EXPECT_EQ(Content(path), "old+new");
    {
        FileWrite truncate(&log, path.c_str(), false);
        EXPECT_TRUE(truncate.Write("only", 4));
    }
    EXPECT_EQ(Content(path), "only");
}

// With the flag, what is read and written also goes to the log as hex dumps.
TEST_F(FileHandlesTest, DataIsHexDumpedOnlyUnderTheFlag)
{
    std::string path = Path("data");
    {
        FileWrite write(&log, path.c_str(), false);
        write.Write("written", 7);
    }
    {
        FileRead read(&log, path.c_str());
        char buffer[16];
        read.Read(buffer, sizeof(buffer));
    }
    // The written bytes and then the read ones both land in capture.dumped, because the fixture
    // log carries LOG_FILE_SYSTEM; the read gives 7 bytes though the buffer has 16.
    EXPECT_EQ(capture.dumped, "writtenwritten");
    EXPECT_TRUE(capture.Contains("::Write len:7"));
    EXPECT_TRUE(capture.Contains("::Read len:7"));
    capture.dumped.clear();
    // LOG_DNS takes the place of LOG_FILE_SYSTEM, so the same read must still return 7 bytes but
    // dump nothing.
    log.logFlags = LOG_DNS;
    {
        FileRead read(&log, path.c_str());
        char buffer[16];
        EXPECT_EQ(read.Read(buffer, sizeof(buffer)), 7u);
    }
    EXPECT_TRUE(capture.dumped.empty());
}

TEST_F(FileHandlesTest, LinksAndMissingFilesAreNotOpened)
{
    std::string target = File("target", "keep");
    std::string link = Link("link", target);
    // The link points at a real file, yet the handle stays closed; the expected log line further
    // down carries ELOOP.
    FileRead read(&log, link.c_str());
    EXPECT_FALSE(read.IsOpen());
    char buffer[8];
    EXPECT_EQ(read.Read(buffer, sizeof(buffer)), 0u);
    FileWrite write(&log, link.c_str(), false);
    EXPECT_FALSE(write.IsOpen());
    EXPECT_FALSE(write.Write("x", 1));
    EXPECT_FALSE(write.Flush());
    EXPECT_EQ(Content(target), "keep");
    EXPECT_TRUE(capture.Contains("::FileWrite filenamePath:" + link + " couldn't be opened (" + std::to_string(ELOOP)));
    std::string missing = Path("missing");
    FileRead absent(&log, missing.c_str());
    EXPECT_FALSE(absent.IsOpen());
    // errno 2 is ENOENT for the missing path.
    EXPECT_TRUE(capture.Contains("::FileRead filenamePath:" + missing + " couldn't be opened (2 : "));
}

TEST(FileHandlesDeathTest, NullPathIsAProgrammingError)
{
    // LogToStderr runs inside the death statement, so the child process writes its message to
    // stderr, where EXPECT_DEATH matches it.
    EXPECT_DEATH((LogToStderr(), FileRead(nullptr, nullptr)), "FileRead::FileRead empty filenamePath not allowed");
    EXPECT_DEATH((LogToStderr(), FileWrite(nullptr, nullptr, false)),
                 "FileWrite::FileWrite empty filenamePath not allowed");
}

}  // namespace

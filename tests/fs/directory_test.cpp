/*
 * These tests cover Directory, which lists the regular files and folders of a directory. ReadNext
 * hands out entries the caller must delete. It returns null at the end, after Close and when
 * opening failed, and logs when it runs out. The tests build their trees with the FsTest helpers
 * and check the captured log. An empty or null path ends the process in the constructor.
 */
#include "fs/directory.h"

#include <sys/stat.h>

#include <map>
#include <string>

#include "fs/file_system.h"
#include "fs_fixture.h"
#include "support/stderr_debug.h"

namespace {

using DirectoryTest = FsTest;

// Name and whether it is a file, for every entry until the end.
std::map<std::string, bool> ReadAll(Directory& directory)
{
    // Fails the test if a name is ever returned twice.
    std::map<std::string, bool> entries;
    while (DirectoryEntry* entry = directory.ReadNext()) {
        EXPECT_EQ(entries.count(entry->GetName()), 0u) << entry->GetName();
        entries[entry->GetName()] = entry->IsFile();
        // Each entry from ReadNext belongs to the caller.
        delete entry;
    }
    return entries;
}

// Links count as links whatever they point to, so only real files and folders
// are listed, and never "." or "..".
TEST_F(DirectoryTest, ReadNextGivesFilesAndDirectoriesOnly)
{
    File("file", "x");
    File(".hidden");
    Folder("sub");
    Link("to-file", Path("file"));
    Link("to-sub", Path("sub"));
    Link("dangling", Path("gone"));
    // A FIFO is neither a file nor a folder, so it must be skipped.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    Directory* directory = FileSystem::OpenDirectory(folder.c_str(), &log);
    ASSERT_TRUE(directory->IsOpen());
    // Hidden names are listed; the three links and the FIFO are not.
    EXPECT_EQ(ReadAll(*directory), (std::map<std::string, bool>{{"file", true}, {".hidden", true}, {"sub", false}}));
    // ReadNext keeps returning null after the end.
    EXPECT_EQ(directory->ReadNext(), nullptr);
    EXPECT_TRUE(capture.Contains("::ReadNext no more files/directories"));
    directory->Close();
    EXPECT_FALSE(directory->IsOpen());
    // After Close, ReadNext returns null instead of reading.
    EXPECT_EQ(directory->ReadNext(), nullptr);
    delete directory;
}

TEST_F(DirectoryTest, EmptyDirectoryEndsAtOnce)
{
    // Folder returns the path of the directory it created.
    Directory directory(&log, Folder("empty").c_str());
    ASSERT_TRUE(directory.IsOpen());
    EXPECT_EQ(directory.ReadNext(), nullptr);
}

TEST_F(DirectoryTest, LinksAndMissingPathsAreNotOpened)
{
    Folder("sub");
    File("sub/file");
    std::string link = Link("link", Path("sub"));
    // A link to a real directory is still refused when opening.
    Directory linked(&log, link.c_str());
    EXPECT_FALSE(linked.IsOpen());
    EXPECT_EQ(linked.ReadNext(), nullptr);
    EXPECT_TRUE(capture.Contains("::Directory directoryPath:" + link + " couldn't be opened ("));
    std::string missing = Path("missing");
    Directory absent(&log, missing.c_str());
    EXPECT_FALSE(absent.IsOpen());
    // 2 is the errno value ENOENT, which shows in the log.
    EXPECT_TRUE(capture.Contains("::Directory directoryPath:" + missing + " couldn't be opened (2 : "));
}

TEST(DirectoryDeathTest, EmptyOrNullPathIsAProgrammingError)
{
    // Both an empty and a null path stop the process.
    EXPECT_DEATH((LogToStderr(), Directory(nullptr, "")), "Directory::Directory empty directoryPath not allowed");
    EXPECT_DEATH((LogToStderr(), Directory(nullptr, nullptr)), "Directory::Directory empty directoryPath not allowed");
}

}  // namespace

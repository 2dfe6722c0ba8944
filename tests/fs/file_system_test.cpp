/*
 * Exercises the static FileSystem helpers, each test in a fresh temporary folder: whole-file reads
 * and writes, formatted scans, status queries, rename and removal, directory creation and
 * recursive removal, mode and owner changes, user checks and file-system sizes. Most checks pair a
 * return value with a line that the capture must hold, so the logged text, errno numbers included,
 * is part of what is tested. Symbolic links recur: whole-file reads and writes, mode changes,
 * directory creation and recursive removal refuse a link or remove only the link itself, and leave
 * its target as it was. One test drops root privileges in a forked child so that permission errors
 * can happen.
 */
#include "fs/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fs_fixture.h"

namespace {

using FileSystemTest = FsTest;

// Uses lstat, so the bits are those of the path itself and not of a link target; the mask keeps
// permission and special bits, e.g. 0100640 for a regular file gives 0640.
mode_t ModeOf(std::string const& path)
{
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// One case of the whole-file read: how many bytes the buffer has beyond the content, and whether
// the read must succeed.
struct BufferCase {
    int extra;  // buffer size minus file size
    bool read;
};

// The content needs one byte more for the terminating zero.
TEST_F(FileSystemTest, ReadWholeFileNeedsRoomForTheContentAndItsTerminator)
{
    std::string const text = "first line\nsecond line\n";
    std::string path = File("text", text);
    // The text is 23 bytes. Extra 1 gives 24, room for the text and its zero, so the read
    // succeeds; extra 0 gives 23 and -1 gives 22, and both fail.
    for (BufferCase test : std::vector<BufferCase>{{1, true}, {100, true}, {0, false}, {-1, false}}) {
        capture.lines.clear();
        // Filled with 'x', so only a zero that the function writes can end the string built below.
        std::vector<char> buffer(text.size() + test.extra, 'x');
        int size = int(buffer.size());
        EXPECT_EQ(FileSystem::ReadWholeFile(path.c_str(), buffer.data(), size, &log), test.read) << test.extra;
        if (test.read) {
            EXPECT_EQ(std::string(buffer.data()), text);
            EXPECT_TRUE(capture.Contains("FileSystem::ReadWholeFile filename:" + path + " read:" +
                                         std::to_string(text.size())));
        }
        else {
            // On failure the buffer still holds size - 1 bytes of content and a zero; with size 22
            // that is the first 21 characters.
            EXPECT_EQ(std::string(buffer.data()), text.substr(0, size - 1)) << "the part that fitted, terminated";
            EXPECT_TRUE(capture.Contains("test@fs FileSystem::ReadWholeFile filename: " + path +
                                         " couldn't be read, buffer size " + std::to_string(size) +
                                         " should be increased"));
        }
    }
    std::string empty = File("empty");
    char one = 'x';
    // An empty file fits in a one-byte buffer, which then holds only the terminator.
    EXPECT_TRUE(FileSystem::ReadWholeFile(empty.c_str(), &one, 1, &log));
    EXPECT_EQ(one, 0);
}

TEST_F(FileSystemTest, ReadWholeFileRefusesMissingFilesAndLinks)
{
    char buffer[64];
    std::string missing = Path("missing");
    EXPECT_FALSE(FileSystem::ReadWholeFile(missing.c_str(), buffer, sizeof(buffer), &log));
    EXPECT_TRUE(capture.Contains("FileSystem::ReadWholeFile filename:" + missing + " couldn't be opened (2 : " +
                                 strerror(ENOENT) + ")"));
    std::string link = Link("link", File("target", "secret"));
    EXPECT_FALSE(FileSystem::ReadWholeFile(link.c_str(), buffer, sizeof(buffer), &log));
    // Through a link the open fails, and the logged errno is ELOOP.
    EXPECT_TRUE(capture.Contains("filename:" + link + " couldn't be opened (" + std::to_string(ELOOP)));
}

// A FIFO without writer must not hold the caller.
TEST_F(FileSystemTest, ReadWholeFileOfAFifoReturnsAtOnce)
{
    std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Starts non-zero, so the check below sees that a terminator was written.
    char buffer[16] = "x";
    EXPECT_TRUE(FileSystem::ReadWholeFile(fifo.c_str(), buffer, sizeof(buffer), &log));
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(FileSystemTest, WriteWholeFileCreatesOrTruncatesButNeverWritesThroughALink)
{
    std::string path = File("text", "a much longer old content");
    // The longer old content must be gone entirely, not just overwritten in its first three bytes.
    EXPECT_TRUE(FileSystem::WriteWholeFile(path.c_str(), "new", 3, &log));
    EXPECT_EQ(Content(path), "new");
    EXPECT_TRUE(capture.Contains("FileSystem::WriteWholeFile filename:" + path + " written:3"));
    std::string created = Path("created");
    EXPECT_TRUE(FileSystem::WriteWholeFile(created.c_str(), "abc\n", 4, &log));
    EXPECT_EQ(Content(created), "abc\n");

    std::string target = File("target", "keep");
    std::string link = Link("link", target);
    // Through a link the write fails and the target keeps its content.
    EXPECT_FALSE(FileSystem::WriteWholeFile(link.c_str(), "changed", 7, &log));
    EXPECT_EQ(Content(target), "keep");
    std::string nowhere = Path("no/such/folder");
    // A missing parent folder is not created, so the open fails with errno 2.
    EXPECT_FALSE(FileSystem::WriteWholeFile(nowhere.c_str(), "x", 1, &log));
    EXPECT_TRUE(capture.Contains("FileSystem::WriteWholeFile filename:" + nowhere + " couldn't be opened (2 : "));
}

TEST_F(FileSystemTest, ScanFileReadsWithTheFormat)
{
    std::string path = File("values", "42 answer\n");
    int number = 0;
    char word[16] = {};
    // The trailing arguments follow the format as for scanf; %15s leaves room for the zero in the
    // 16-byte array, and the log counts the 2 items that were read.
    EXPECT_TRUE(FileSystem::ScanFile(&log, path.c_str(), "%d %15s", &number, word));
    EXPECT_EQ(number, 42);
    EXPECT_STREQ(word, "answer");
    EXPECT_TRUE(capture.Contains("FileSystem::ScanFile filename:" + path + " items:2"));
    std::string missing = Path("missing");
    EXPECT_FALSE(FileSystem::ScanFile(&log, missing.c_str(), "%d", &number));
}

// A link is looked at as itself: a dangling one exists, its size is its text.
TEST_F(FileSystemTest, StatusOfFilesLinksAndMissingPaths)
{
    std::string path = File("file", "12345");
    // Sets the access and modification times to 1000000000 seconds, so that GetLastWriteTime has a
    // known value to return.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(FileSystem::FileExists(path.c_str(), &log));
    EXPECT_EQ(FileSystem::GetFileSize(path.c_str(), &log), 5);
    EXPECT_EQ(FileSystem::GetLastWriteTime(path.c_str(), &log), 1000000000);
    EXPECT_GT(FileSystem::GetFileBlockSize(path.c_str(), &log), 0);
    EXPECT_TRUE(capture.Contains("FileSystem::FileExists filenamePath:" + path + " exists:1"));

    std::string dangling = Link("dangling", "nowhere-at-all");
    EXPECT_TRUE(FileSystem::FileExists(dangling.c_str(), &log));
    // A dangling link counts as existing, and its size is the length of the text it holds: 14 for
    // "nowhere-at-all".
    EXPECT_EQ(FileSystem::GetFileSize(dangling.c_str(), &log), long(strlen("nowhere-at-all")));

    std::string missing = Path("missing");
    EXPECT_FALSE(FileSystem::FileExists(missing.c_str(), &log));
    EXPECT_TRUE(capture.Contains("FileSystem::FileExists filenamePath:" + missing + " exists:0"));
    // For a missing path, each size and time query gives -1.
    EXPECT_EQ(FileSystem::GetFileSize(missing.c_str(), &log), -1);
    EXPECT_EQ(FileSystem::GetFileBlockSize(missing.c_str(), &log), -1);
    EXPECT_EQ(FileSystem::GetLastWriteTime(missing.c_str(), &log), -1);
    EXPECT_TRUE(capture.Contains("FileSystem::GetLastWriteTime filenamePath:" + missing + " stat() failed (2 : "));
}

TEST_F(FileSystemTest, RenameAndRemoveActOnLinksNotTargets)
{
    std::string target = File("target", "keep");
    std::string link = Link("link", target);
    std::string moved = Path("moved");
    // Rename moves the link itself; the target's path and content stay.
    EXPECT_TRUE(FileSystem::Rename(link.c_str(), moved.c_str(), &log));
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(FileSystem::RemoveFile(moved.c_str(), &log));
    EXPECT_FALSE(Exists(moved));
    EXPECT_EQ(Content(target), "keep");
    EXPECT_TRUE(FileSystem::RemoveFile(target.c_str(), &log));
    EXPECT_FALSE(Exists(target));
    // Removing the same path a second time fails with ENOENT, and a Rename from it fails too.
    EXPECT_FALSE(FileSystem::RemoveFile(target.c_str(), &log));
    EXPECT_TRUE(capture.Contains("FileSystem::RemoveFile filenamePath:" + target + " couldn't be removed (2 : "));
    EXPECT_FALSE(FileSystem::Rename(target.c_str(), moved.c_str(), &log));
}

TEST_F(FileSystemTest, CreateDirectoryLeavesAnythingAlreadyThereAlone)
{
    std::string path = Path("made");
    EXPECT_TRUE(FileSystem::CreateDirectory(path.c_str(), 0700, &log));
    // The mode is compared exactly, so the call must give the directory the bits that were asked
    // for.
    EXPECT_EQ(ModeOf(path), mode_t(0700));
    File("made/inside", "kept");
    // A second call on an existing directory fails with EEXIST and leaves the content inside it.
    EXPECT_FALSE(FileSystem::CreateDirectory(path.c_str(), 0755, &log));
    EXPECT_EQ(Content(Path("made/inside")), "kept");
    EXPECT_TRUE(capture.Contains("FileSystem::CreateDirectory directoryPath:" + path + " couldn't be created (" +
                                 std::to_string(EEXIST)));
    std::string dangling = Link("dangling", Path("would-be-made"));
    // Through a dangling link the call fails, and nothing is created where the link points.
    EXPECT_FALSE(FileSystem::CreateDirectory(dangling.c_str(), 0755, &log));
    EXPECT_FALSE(Exists(Path("would-be-made")));
}

TEST_F(FileSystemTest, RemoveDirectoryRemovesANestedTree)
{
    Folder("tree");
    Folder("tree/a");
    Folder("tree/a/b");
    Folder("tree/empty");
    File("tree/top", "1");
    File("tree/a/middle", "2");
    File("tree/a/b/deep", "3");
    // The tree mixes nested folders, an empty folder, files and a FIFO, and all of them must go.
    ASSERT_EQ(mkfifo(Path("tree/a/fifo").c_str(), 0600), 0);
    std::string tree = Path("tree");
    EXPECT_TRUE(FileSystem::RemoveDirectory(tree.c_str(), &log));
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(capture.Contains("FileSystem::RemoveDirectory directoryPath:" + tree + " removed"));
}

// Links inside the tree are removed as links; what they point to is untouched,
// however the link is named or wherever it points.
TEST_F(FileSystemTest, RemoveDirectoryRemovesLinksNeverTheirTargets)
{
    Folder("outside");
    File("outside/precious", "keep");
    std::string lone = File("lone", "keep too");
    Folder("tree");
    Folder("tree/sub");
    // Links to a folder, to a file, by a relative path and to nothing; none of their targets may
    // be touched.
    Link("tree/to-folder", Path("outside"));
    Link("tree/sub/to-file", lone);
    Link("tree/sub/relative", "../../outside");
    Link("tree/dangling", Path("gone"));
    std::string tree = Path("tree");
    EXPECT_TRUE(FileSystem::RemoveDirectory(tree.c_str(), &log));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(Content(Path("outside/precious")), "keep");
    EXPECT_EQ(Content(lone), "keep too");
}

TEST_F(FileSystemTest, RemoveDirectoryRefusesALinkAtItsPathAndMissingPaths)
{
    Folder("outside");
    File("outside/precious", "keep");
    std::string link = Link("link", Path("outside"));
    // A link at the top path is refused, even though it points to a folder, and the link itself
    // stays too.
    EXPECT_FALSE(FileSystem::RemoveDirectory(link.c_str(), &log));
    EXPECT_TRUE(Exists(link));
    EXPECT_EQ(Content(Path("outside/precious")), "keep");
    EXPECT_TRUE(capture.Contains("FileSystem::RemoveDirectory " + link + " couldn't be opened ("));
    std::string file = File("file");
    // A regular file is not removed as a directory and stays in place.
    EXPECT_FALSE(FileSystem::RemoveDirectory(file.c_str(), &log));
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(FileSystem::RemoveDirectory(Path("missing").c_str(), &log));
}

// Runs `attempt` without the privileges of root, for which permissions do not
// hold: as root, in a child that has become "nobody" (owner of `folder` from
// now on); else in this process. Its result, or 100 when the child did not
// end as expected, 101 when it could not become "nobody".
int Unprivileged(std::string const& folder, std::function<int()> const& attempt)
{
    // Without root, the permissions already apply, so the attempt runs in this process.
    if (geteuid() != 0) return attempt();
    // The same id serves as both the user and the group of nobody.
    uid_t const nobody = 65534;
    // The folder is handed to nobody first, so that the child can create the tree inside it.
    if (chown(folder.c_str(), nobody, nobody) != 0) return 100;
    pid_t child = fork();
    // The group is dropped before the user, because after setuid a non-root process can no longer
    // change its group. _exit ends the child without the parent's test teardown.
    if (child == 0) _exit(setgid(nobody) == 0 && setuid(nobody) == 0 ? attempt() : 101);
    int status = 0;
    // A failed fork, a wrong wait, or a child that did not exit normally all give 100.
    if (child == -1 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 100;
    return WEXITSTATUS(status);
}

// A part of the tree that cannot be emptied stops the removal with a log line
// that names it; the rest of the tree stays.
TEST_F(FileSystemTest, RemoveDirectoryReportsWhatCouldNotBeRemoved)
{
    std::string const tree = Path("tree");
    std::string const locked = Path("tree/locked");
    int const result = Unprivileged(folder, [&] {
        // locked gets mode 0500 only after its file has been made: read and search but no write,
        // so its entry cannot be unlinked.
        if (mkdir(tree.c_str(), 0755) != 0 || mkdir(locked.c_str(), 0755) != 0 || !Exists(File("tree/locked/file")) ||
            chmod(locked.c_str(), 0500) != 0)
            return 1;
        bool removed = FileSystem::RemoveDirectory(tree.c_str(), &log);
        // Write permission is given back before any return, so that the folder can be removed
        // after the test.
        chmod(locked.c_str(), 0700);
        if (removed) return 2;
        // In the root case this runs in the child, whose capture holds the child's own lines, so
        // the log check happens here and travels back only as the exit status.
        return capture.Contains("FileSystem::RemoveDirectory " + locked + "/file couldn't be removed (" +
                                std::to_string(EACCES))
                   ? 0
                   : 3;
    });
    EXPECT_EQ(result, 0) << "1: the tree was not made, 2: it was removed, 3: the line was not logged";
    // The file that could not be removed is still there afterwards.
    EXPECT_TRUE(Exists(Path("tree/locked/file")));
}

TEST_F(FileSystemTest, ChangeModeOfFilesButNotThroughLinks)
{
    std::string path = File("file");
    EXPECT_TRUE(FileSystem::ChangeMode(path.c_str(), 0640, &log));
    EXPECT_EQ(ModeOf(path), mode_t(0640));
    // The log gives the mode in octal.
    EXPECT_TRUE(capture.Contains("FileSystem::ChangeMode path:" + path + " mode:640"));
    std::string link = Link("link", path);
    // A mode change through a link fails, and the target keeps 0640.
    EXPECT_FALSE(FileSystem::ChangeMode(link.c_str(), 0777, &log));
    EXPECT_EQ(ModeOf(path), mode_t(0640));
}

TEST_F(FileSystemTest, OwnersAndUsers)
{
    // Either lookup can give null when an id has no entry, so the checks that need those names are
    // skipped then.
    struct passwd* self = getpwuid(geteuid());
    struct group* selfGroup = getgrgid(getegid());
    std::string path = File("file");
    char const* owner = FileSystem::GetFileSystemUser(path.c_str(), &log);
    if (self) {
        ASSERT_NE(owner, nullptr);
        EXPECT_STREQ(owner, self->pw_name);
        // CheckSystemUser fails when the user name is already in use, even with a new group name.
        EXPECT_FALSE(FileSystem::CheckSystemUser(self->pw_name, "no-such-group-xq7", &log));
        EXPECT_TRUE(capture.Contains(std::string("FileSystem::CheckSystemUser, user ") + self->pw_name +
                                     " already in use"));
    }
    if (self && selfGroup) {
        std::string userName = self->pw_name, groupName = selfGroup->gr_name;
        EXPECT_TRUE(FileSystem::ChangeOwner(path.c_str(), userName.c_str(), groupName.c_str(), &log));
        std::string link = Link("link", path);
        // Unlike ChangeMode, ChangeOwner accepts a link; the process's own user and group are
        // used, so no ownership actually changes.
        EXPECT_TRUE(FileSystem::ChangeOwner(link.c_str(), userName.c_str(), groupName.c_str(), &log));
        // A new user name with a group name that exists fails as well.
        EXPECT_FALSE(FileSystem::CheckSystemUser("no-such-user-xq7", groupName.c_str(), &log));
        EXPECT_TRUE(capture.Contains("FileSystem::CheckSystemUser, group " + groupName + " already in use"));
    }
    // Names that do not exist make ChangeOwner fail, while CheckSystemUser accepts them.
    EXPECT_FALSE(FileSystem::ChangeOwner(path.c_str(), "no-such-user-xq7", "no-such-group-xq7", &log));
    EXPECT_TRUE(FileSystem::CheckSystemUser("no-such-user-xq7", "no-such-group-xq7", &log));
    EXPECT_EQ(FileSystem::GetFileSystemUser(Path("missing").c_str(), &log), nullptr);
}

TEST_F(FileSystemTest, FileSystemSizes)
{
    // Sizes of the file system that holds the temporary folder; the used space must lie between 0
    // and the total.
    long long total = FileSystem::GetFileSystemTotalSize(folder.c_str(), &log);
    long long used = FileSystem::GetFileSystemUsedSpace(folder.c_str(), &log);
    EXPECT_GT(total, 0);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, total);
    EXPECT_EQ(FileSystem::GetFileSystemTotalSize(Path("missing").c_str(), &log), -1);
    // statvfs fails on the missing path with errno 2, and the size is -1.
    EXPECT_TRUE(capture.Contains("FileSystem::GetFileSystemTotalSize path:" + Path("missing") + " statvfs() failed (2"));
}

// Lines appear only with a log that has the flag.
TEST_F(FileSystemTest, LogsOnlyWithALogThatAsksForIt)
{
    std::string path = File("file");
    // Without a log argument, nothing is logged.
    FileSystem::FileExists(path.c_str());
    EXPECT_TRUE(capture.lines.empty());
    FsLog quiet;
    // A log without LOG_FILE_SYSTEM logs nothing either; only the fixture log gives exactly one
    // line.
    quiet.logFlags = LOG_DNS;
    FileSystem::FileExists(path.c_str(), &quiet);
    EXPECT_TRUE(capture.lines.empty());
    FileSystem::FileExists(path.c_str(), &log);
    EXPECT_EQ(capture.lines.size(), 1u);
}

}  // namespace

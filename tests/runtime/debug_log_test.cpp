/*
 * Tests the Debug logger: file naming, line format, hexdump, switches, falling back to standard
 * output, size-based rotation, pruning on open, per-flag instance logging, core dump reports and
 * fatal assertions. Each test builds a LogFolder, a temporary tree with apps/<executable name>/
 * and cores/. Debug gets the apps/ and cores/ roots, and the tests read the files that appear in
 * the program's folder. Some tests fork a child, either directly or through a death test, so hangs
 * or process exits stay out of the test runner.
 */
#include "runtime/debug_log.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/assertion.h"
#include "runtime/instance_log.h"

namespace {

// A log root of its own with the program's folder in it, removed afterwards.
class LogFolder {
public:
    LogFolder()
    {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/messages-log-test.XXXXXX";
        root = std::string(mkdtemp(pattern)) + "/";
        // The tests look for Debug's files under the running executable's own name.
        program = ProgramName();
        folder = root + "apps/" + program + "/";
        mkdir((root + "apps").c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        mkdir((root + "cores").c_str(), 0755);
    }
    // Removes the whole tree, including files the tests created.
    ~LogFolder() { std::system(("rm -rf " + root).c_str()); }

    std::string LogRoot() const { return root + "apps/"; }
    std::string CoreRoot() const { return root + "cores/"; }

    // Skips dot entries. An empty `containing` matches every name, because strstr finds an empty
    // needle anywhere. Sorting makes the order of timestamped names stable.
    std::vector<std::string> Files(char const* containing = "") const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        while (struct dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && strstr(entry->d_name, containing)) names.push_back(entry->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Read(std::string const& name) const
    {
        std::ifstream in(folder + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A file of `size` bytes whose last write lies `age` seconds back.
    void Make(std::string const& name, size_t size, int age) const
    {
        // utimes below sets both the access time and the modification time to now minus `age`, so
        // pruning sees this order of ages.
        std::ofstream(folder + name) << std::string(size, 'x');
        struct timeval times[2];
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= age;
        times[1] = times[0];
        utimes((folder + name).c_str(), times);
    }

    static std::string ProgramName()
    {
        char path[4096];
        // readlink does not terminate the path, hence the reserved byte and the explicit 0.
        ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        path[n] = 0;
        return strrchr(path, '/') + 1;
    }

    std::string root, program, folder;
};

}  // namespace

TEST(DebugLog, LinesCarryTimeStampAndAppPrefix)
{
    LogFolder logs;
    {
        Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
        log.printf("plain %d", 42);
        log.appPrintf("messages", "example.com", "with prefix");
        log.appPrintf("messages", "", "no domain, no prefix");
        log.printf("%s", std::string(600, 'L').c_str());
        unsigned char bytes[20];
        for (int i = 0; i < 20; i++) bytes[i] = static_cast<unsigned char>('A' + i);
        bytes[1] = 0x01;
        log.hexdump(bytes, sizeof(bytes));
        log.SetHexdump(false);
        log.hexdump(bytes, sizeof(bytes));
        log.SetLogging(false);
        log.printf("not written");
    }
    auto files = logs.Files(".txt");
    ASSERT_EQ(files.size(), 1u);
    // One file named program-YYYY-MM-DDTHH_MM_SSZ_mmm.txt.
    EXPECT_TRUE(std::regex_match(files[0], std::regex(logs.program +
                                                      R"(-\d{4}-\d\d-\d\dT\d\d_\d\d_\d\dZ_\d{3}\.txt)")));
    std::string stamp = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    // The regex must match the whole file. So the 600-character line must not be cut, "app@domain"
    // must appear only when a domain is given, and the hexdump after SetHexdump(false) and the
    // printf after SetLogging(false) must leave nothing.
    std::string expected = stamp + "plain 42\n" + stamp + "messages@example.com with prefix\n" + stamp +
                           "no domain, no prefix\n" + stamp + std::string(600, 'L') + "\n" + stamp +
                           R"(      [0-9A-F]{8} - 41 01 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  A\.CDEFGHIJKLMNOP)" +
                           "\n" + stamp + R"(      [0-9A-F]{8} - 51 52 53 54 {37} QRST)" + "\n";
    EXPECT_TRUE(std::regex_match(logs.Read(files[0]), std::regex(expected))) << logs.Read(files[0]);
}

TEST(DebugLog, WithoutTheFolderLinesGoToStandardOutput)
{
    testing::internal::CaptureStdout();
    {
        // With the log root missing, lines go to standard output instead of a file.
        Debug log("/nonexistent/", "/nonexistent/");
        log.printf("to stdout");
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("to stdout\n"), std::string::npos);
}

// The line that crosses the limit is written in full; the next one starts a new file.
TEST(DebugLog, RotatesAfterTheLineThatCrossesTheLimit)
{
    LogFolder logs;
    Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
    // With 90 characters, each line is 90 + 19 + 1 bytes.
    log.SetLogFileSize(5 * 1000 + 4);  // 1000 bytes a file, the remainder dropped
    std::string line(90, 'a');         // 110 bytes with the time stamp and the line feed
    // Nine lines are 990 bytes, which is still under 1000.
    for (int i = 0; i < 9; i++) log.printf("%s", line.c_str());
    EXPECT_EQ(logs.Files().size(), 1u);
    log.printf("%s", line.c_str());  // 1100 bytes: over the limit
    auto files = logs.Files();
    ASSERT_EQ(files.size(), 2u);
    // The line that crossed 1000 is kept whole, not cut at the limit.
    EXPECT_EQ(logs.Read(files[0]).size(), 1100u);
    log.printf("next");
    EXPECT_NE(logs.Read(logs.Files()[1]).find("next\n"), std::string::npos);
}

TEST(DebugLog, OpeningKeepsAtMostFiveFiles)
{
    // `present` old files of `size` bytes; after opening, `expectedFiles` plain logs should
    // remain, the `removedOldest` oldest should be gone, and `appended` says whether "hello" goes
    // into the newest old file.
    struct Case {
        int present;
        size_t size;
        int expectedFiles;
        int removedOldest;
        bool appended;
    } const cases[] = {
        {3, 10, 3, 0, true},          // newest has room: append
        {3, 2000000, 4, 0, false},    // newest full: a new file
        {5, 2000000, 5, 1, false},    // full folder: drop the oldest, start a new one
        {6, 2000000, 5, 2, false},    // one too many: drop until four remain, then a new one
    };
    for (auto const& c : cases) {
        LogFolder logs;
        std::vector<std::string> made;
        for (int i = 0; i < c.present; i++) {
            std::string name = logs.program + "-old" + std::to_string(i) + ".txt";
            logs.Make(name, c.size, 100 - i);  // old0 is the oldest
            made.push_back(name);
        }
        // It is 500 seconds old, older than every log, yet it must survive.
        logs.Make(logs.program + "-x.core.txt", 10, 500);  // a crash report is never a candidate
        {
            Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
            log.printf("hello");
        }
        auto files = logs.Files();
        SCOPED_TRACE(c.present);
        EXPECT_EQ(int(logs.Files(".core.txt").size()), 1);
        // One less than the listing, for the crash report.
        EXPECT_EQ(int(files.size()) - 1, c.expectedFiles);
        for (int i = 0; i < c.present; i++)
            EXPECT_EQ(std::count(files.begin(), files.end(), made[i]), i < c.removedOldest ? 0 : 1) << made[i];
        // The newest old file survives in every case, so reading it is meaningful.
        std::string newest = logs.Read(made.back());
        EXPECT_EQ(newest.find("hello") != std::string::npos, c.appended);
    }
}

namespace {

// Everything the child writes until it closes its output, or false when it has
// not done so after `seconds`.
bool ReadAll(int fd, std::string& text, int seconds)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Milliseconds left of the budget, recomputed each round, so many small reads cannot
        // stretch the wait.
        long left = seconds * 1000L - ((now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000);
        struct pollfd p = {fd, POLLIN, 0};
        // A timeout or a poll failure means the child did not finish in time.
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        // End of file, meaning the child closed its end; a read error is taken as the end too.
        if (n <= 0) return true;
        text.append(buffer, size_t(n));
    }
}

}  // namespace

// Six files that cannot be deleted (a folder the process may read but not
// write): opening gives up on the folder, as on a missing one, instead of
// trying to delete the oldest again and again.
TEST(DebugLog, AFolderThatCannotBeCleanedUpFallsBackToStandardOutput)
{
    LogFolder logs;
    for (int i = 0; i < 6; i++) logs.Make(logs.program + "-old" + std::to_string(i) + ".txt", 10, 100 - i);
    // An unprivileged user must reach the folder and not write to it.
    chmod(logs.root.c_str(), 0755);
    chmod((logs.root + "apps").c_str(), 0755);
    // Readable and enterable but not writable, so none of the six files can be unlinked.
    chmod(logs.folder.c_str(), 0555);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child's standard output goes into the pipe, so the fallback text can be checked, and a
    // hang can be ended from outside.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // Root deletes whatever the folder's mode says.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        {
            Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
            log.printf("to stdout");
        }
        // _exit skips the test framework's teardown in the child.
        _exit(0);
    }
    close(out[1]);
    std::string output;
    // A Debug that retries deletion forever never closes the pipe, so this returns false after 10
    // seconds.
    bool ended = ReadAll(out[0], output, 10);
    close(out[0]);
    // The child is killed before waitpid, or the wait would block on a hung child.
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Restores write access so LogFolder can delete the tree.
    chmod(logs.folder.c_str(), 0755);
    ASSERT_TRUE(ended) << "opening the log did not return";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(output.find("to stdout\n"), std::string::npos) << output;
    // No file was deleted and no new one was made.
    EXPECT_EQ(logs.Files().size(), 6u);
}

TEST(DebugLog, InstanceLogWritesOnlyEnabledFlags)
{
    LogFolder logs;
    // Log() writes through the global `debug`, so it points at this test's logger and is restored
    // before that logger goes out of scope.
    IDebug* saved = debug;
    {
        Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
        debug = &log;
        struct Component : IInstanceLog {
            char const* GetAppName() const override { return "messages"; }
            char const* GetAppDomain() const override { return "example.com"; }
        } component;
        // LOG_WEBSERVER is left out, so its line must not appear.
        component.logFlags = LOG_DATABASE | LOG_TCP;
        component.Log(LOG_DATABASE, "database %s", "on");
        component.Log(LOG_WEBSERVER, "webserver %s", "off");
        component.Log(LOG_TCP, "tcp on");
    }
    debug = saved;
    std::string text = logs.Read(logs.Files()[0]);
    EXPECT_NE(text.find("messages@example.com database on\n"), std::string::npos);
    EXPECT_NE(text.find("tcp on\n"), std::string::npos);
    EXPECT_EQ(text.find("webserver"), std::string::npos);
}

TEST(DebugLog, CoreDumpIsReportedOnceUntilANewerOne)
{
    LogFolder logs;
    std::string cores = logs.CoreRoot() + logs.program + "/";
    mkdir(cores.c_str(), 0755);
    // The dump and its marker sit in cores/<program>/ and are named after the executable.
    std::string dump = cores + logs.program + ".core.dump";
    std::string marker = cores + logs.program + ".core.checked";
    std::ofstream(dump) << "not really a core";
    {
        Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
        // The first open finds an unchecked dump: it writes the marker, a .core.txt report naming
        // the dump, and a notice in the plain log.
        EXPECT_NE(log.IsCoreDumped(), 0);
    }
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    auto reports = logs.Files(".core.txt");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(logs.Read(reports[0]).find("dumping stack trace from core dump " + dump), std::string::npos);
    auto logFiles = logs.Files();
    std::string text;
    for (auto const& f : logFiles)
        if (f.find(".core.txt") == std::string::npos) text += logs.Read(f);
    EXPECT_NE(text.find("Core dumped due to a crash"), std::string::npos);

    // The dump is now older than its marker: no second report.
    {
        Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
        // The marker was written after the dump, so the dump counts as already reported.
        EXPECT_EQ(log.IsCoreDumped(), 0);
    }
    EXPECT_EQ(logs.Files(".core.txt").size(), 1u);
}

TEST(DebugLogDeathTest, AssertionLogsThenEndsTheProcess)
{
    LogFolder logs;
    // The block runs in a child process; the empty pattern accepts any output. The log file it
    // writes lands in the shared folder checked below.
    EXPECT_DEATH(
        {
            Debug log(logs.LogRoot().c_str(), logs.CoreRoot().c_str());
            debug = &log;
            FATAL("boom");
        },
        "");
    auto files = logs.Files();
    ASSERT_EQ(files.size(), 1u);
    // The line names the failing function, TestBody, and a line number.
    EXPECT_TRUE(std::regex_search(logs.Read(files[0]), std::regex(R"(ASSERT: boom \(TestBody:\d+\)\n)")));
}

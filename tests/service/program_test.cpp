// Runs the real program: it starts stand-alone, logs time-stamped lines, keeps
// its passwords out of the process list and stops cleanly on SIGTERM or SIGINT.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The log writes into /var/log/apps/<program name>/ when that folder exists and
// to standard output otherwise. The program runs here as a copy under a name of
// its own, whose folder nobody has made, so its lines come through the pipe
// whatever the machine holds for "messages".
class ProgramCopy {
public:
    ProgramCopy()
    {
        char pattern[] = "/tmp/messages-program-test.XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        path = folder + "/messages-program-test-" + std::to_string(getpid());
        if (link(MESSAGES_PROGRAM, path.c_str()) == 0) return;
        std::ifstream in(MESSAGES_PROGRAM, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
        chmod(path.c_str(), 0755);
    }
    ~ProgramCopy()
    {
        if (!path.empty()) unlink(path.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }
    std::string folder, path;
};

class Program {
public:
    Program(std::string const& program, std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        output = out[0];
    }
    ~Program()
    {
        if (output != -1) close(output);
    }

    // Reads until `text` appears or the program closes its output.
    bool WaitFor(std::string const& text)
    {
        char buffer[4096];
        while (log.find(text) == std::string::npos) {
            ssize_t n = read(output, buffer, sizeof(buffer));
            if (n <= 0) return false;
            log.append(buffer, size_t(n));
        }
        return true;
    }

    // The exit status, or -1 when it had not ended after `seconds`.
    int Stop(int signal, int seconds)
    {
        kill(pid, signal);
        for (int i = 0; i < seconds * 100; i++) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    pid_t pid = -1;
    int output = -1;
    std::string log;
};

// What the process list shows of a process's command line, NULs as blanks.
std::string CommandLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (!c) c = ' ';
    return text;
}

}  // namespace

// The signal follows the start line at once: the handlers are in place before
// the program announces that it has started.
TEST(Program, StartsStandAloneAndStopsCleanlyOnSignal)
{
    ProgramCopy copy;
    ASSERT_FALSE(copy.path.empty());
    ASSERT_EQ(access(copy.path.c_str(), X_OK), 0) << copy.path;
    for (int signal : {SIGTERM, SIGINT}) {
        Program program(copy.path, {"--log-flags=0x10", "--bogus=1", "--app-password=app-secret-7",
                                    "--db-password=db-secret-9"});
        ASSERT_TRUE(program.WaitFor("started as messages\n")) << program.log;
        std::string shown = CommandLine(program.pid);
        EXPECT_NE(shown.find("--app-password="), std::string::npos) << shown;
        EXPECT_EQ(shown.find("secret"), std::string::npos) << "the process list shows a password: " << shown;
        int status = program.Stop(signal, 10);
        ASSERT_NE(status, -1) << "did not stop";
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        program.WaitFor("stopped\n");
        EXPECT_TRUE(std::regex_search(program.log,
                                      std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} AppServiceArgs::Parse unknown argument bogus=1\n)")))
            << program.log;
        EXPECT_NE(program.log.find("AppInstanceArgs::Parse unknown argument bogus=1\n"), std::string::npos);
        // The service is the loop's shutdown handler; it stops the stand-alone instance first.
        EXPECT_NE(program.log.find("IoMux::OnShutdown e=0\n"), std::string::npos);
        EXPECT_NE(program.log.find("AppService::AppStopped messages@messages.localhost\n"), std::string::npos);
    }
}

// No built-in password stands in for a missing one: anyone could log in with it.
TEST(Program, AStandAloneRunWithoutAppPasswordIsRefused)
{
    ProgramCopy copy;
    ASSERT_FALSE(copy.path.empty());
    Program program(copy.path, {"--db-password=x"});
    EXPECT_TRUE(program.WaitFor("a stand-alone run needs an app password (--app-password=)")) << program.log;
    int status = program.Stop(0, 10);
    ASSERT_NE(status, -1) << "did not end";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(program.log.find("started as"), std::string::npos) << program.log;
}

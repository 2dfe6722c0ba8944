#pragma once
// The stand-in manager as a child process, in a folder of its own that also
// holds its socket and secrets files. It runs as a link to the program under a
// name of its own, so that no log folder of the machine swallows its log lines:
// they come through the pipe with its standard output and error.

#include <sys/types.h>

#include <string>
#include <vector>

class ManagerProcess {
public:
    explicit ManagerProcess(char const* binary);
    // Kills a child still running and removes the folder.
    ~ManagerProcess();

    // Starts the program with `args`, and `environment` ("NAME=value") as its
    // whole environment.
    void Start(std::vector<std::string> args, std::vector<std::string> environment = {});
    // Reads until `text` appeared or `seconds` passed; false then.
    bool WaitFor(std::string const& text, int seconds = 10);
    // The exit status after the child ended, or -1 when it had not after `seconds`.
    int Wait(int seconds = 10);
    // A file in the folder with `content` and `mode`; returns its path.
    std::string WriteFile(std::string const& name, std::string const& content, unsigned mode);

    std::string folder;
    std::string socket;  // folder + "/manager"
    pid_t pid = -1;
    std::string output;

private:
    enum { READ_DATA, READ_NOTHING, READ_END };
    // Appends what is there to `output`, waiting up to `ms` for it.
    int ReadSome(int ms);
    std::string program;
    int pipeFd = -1;
    std::vector<std::string> files;
};

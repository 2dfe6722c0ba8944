#include "manager_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace {

long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000ll + now.tv_nsec / 1000000;
}

}  // namespace

ManagerProcess::ManagerProcess(char const* binary)
{
    char pattern[] = "/tmp/manager-test.XXXXXX";
    folder = mkdtemp(pattern);
    socket = folder + "/manager";
    program = folder + "/manager-test-" + std::to_string(getpid());
    if (link(binary, program.c_str()) != 0) {
        std::ifstream in(binary, std::ios::binary);
        std::ofstream(program, std::ios::binary) << in.rdbuf();
        chmod(program.c_str(), 0755);
    }
}

ManagerProcess::~ManagerProcess()
{
    if (pid > 0 && Wait(0) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (pipeFd != -1) close(pipeFd);
    for (auto const& file : files) unlink(file.c_str());
    unlink(socket.c_str());
    unlink(program.c_str());
    rmdir(folder.c_str());
}

void ManagerProcess::Start(std::vector<std::string> args, std::vector<std::string> environment)
{
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        std::vector<char*> argv{&program[0]};
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    pipeFd = out[0];
    fcntl(pipeFd, F_SETFL, O_NONBLOCK);
}

int ManagerProcess::ReadSome(int ms)
{
    pollfd p = {pipeFd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return READ_NOTHING;
    char buffer[4096];
    ssize_t n = read(pipeFd, buffer, sizeof(buffer));
    if (n > 0) output.append(buffer, size_t(n));
    return n == 0 ? READ_END : n > 0 ? READ_DATA : READ_NOTHING;
}

bool ManagerProcess::WaitFor(std::string const& text, int seconds)
{
    long long end = NowMs() + seconds * 1000ll;
    while (output.find(text) == std::string::npos) {
        long long left = end - NowMs();
        if (left <= 0 || ReadSome(int(left)) == READ_END) return output.find(text) != std::string::npos;
    }
    return true;
}

int ManagerProcess::Wait(int seconds)
{
    long long end = NowMs() + seconds * 1000ll;
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            while (ReadSome(100) == READ_DATA) {}
            pid = -1;
            return status;
        }
        long long left = end - NowMs();
        if (left <= 0) return -1;
        ReadSome(int(left < 20 ? left : 20));
    }
}

std::string ManagerProcess::WriteFile(std::string const& name, std::string const& content, unsigned mode)
{
    std::string path = folder + "/" + name;
    std::ofstream(path) << content;
    chmod(path.c_str(), mode);
    files.push_back(path);
    return path;
}

#pragma once
// The local HTTP servers of tests/http/http_test_servers.py (httpbin and the
// tests' own server, on 127.0.0.1 and ::1, and over TLS when a certificate is
// given) as a child process of the test: started once, each server on a port
// of its own, and gone with the test, since the script ends when its
// standard input closes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

class HttpTestServers {
public:
    ~HttpTestServers() { Stop(); }

    // False (with the reason in `error`) when the servers did not come up
    // within 30 s. `certificate`: a PEM file with certificate and key for the
    // TLS server, or empty for none.
    bool Start(std::string const& certificate)
    {
        char const* source = getenv("MESSAGES_SOURCE_DIR");
        std::string script = std::string(source ? source : ".") + "/tests/http/http_test_servers.py";
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) return Failed("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str())};
        if (!certificate.empty()) argv.push_back(const_cast<char*>(certificate.c_str()));
        argv.push_back(nullptr);
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        input = in[1];
        if (spawned) {
            pid = -1;
            close(out[0]);
            return Failed(std::string("posix_spawn: ") + strerror(spawned));
        }
        bool ready = ReadPorts(out[0], certificate.empty() ? 3 : 4);
        close(out[0]);
        return ready;
    }

    // Ends the servers and waits for the process.
    void Stop()
    {
        if (input != -1) close(input);
        input = -1;
        if (pid == -1) return;
        for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; i++) usleep(10000);
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    unsigned short Port(std::string const& name) const
    {
        auto found = ports.find(name);
        return found == ports.end() ? 0 : found->second;
    }

    std::string error;

private:
    bool Failed(std::string const& why)
    {
        error = why;
        return false;
    }

    bool ReadPorts(int fd, size_t count)
    {
        std::string text;
        time_t deadline = time(nullptr) + 30;
        while (ports.size() < count) {
            pollfd wait = {fd, POLLIN, 0};
            if (time(nullptr) > deadline || poll(&wait, 1, 1000) < 0) return Failed("no ports: " + text);
            char buffer[256];
            ssize_t got = (wait.revents & (POLLIN | POLLHUP)) ? read(fd, buffer, sizeof(buffer)) : -2;
            if (got == 0 || got == -1) return Failed("the servers ended: " + text);
            if (got > 0) text.append(buffer, size_t(got));
            std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
            std::string name;
            unsigned port;
            ports.clear();
            while (lines >> name >> port) ports[name] = (unsigned short)port;
        }
        return true;
    }

    pid_t pid = -1;
    int input = -1;
    std::map<std::string, unsigned short> ports;
};

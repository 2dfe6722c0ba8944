#pragma once
// Runs platform-webserver's Webserver and the test app on a loop thread of
// their own, on a free port and a socket folder of the test's own, so that
// tests can reach them with real clients (curl, node, raw sockets) from the
// test thread. Every wait is bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/webserver/webserver_config.h"

class PlatformLogin;

class WebserverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the server (and the app) with `config` and the platform's login
    // (not owned; none by default); the listen address and the plugin socket
    // are set here.
    void Start(WebserverConfig config = WebserverConfig(), PlatformLogin* login = nullptr);
    // Runs `fn` on the loop thread and waits for it.
    void OnLoop(void (*fn)(WebserverFixture*));
    // The server's open client connections, read on its loop.
    unsigned Connections();
    // Asks `condition` every `everyMs` until it holds or `ms` pass; whether it held.
    static bool Eventually(std::function<bool()> const& condition, unsigned ms = 5000, unsigned everyMs = 20);
    // Closes the app's link and waits until it is closed; ConnectApp makes a new one.
    void DropApp();
    void ConnectApp();

    // A shell command's standard output (standard error goes to the test log).
    std::string Shell(std::string const& command);
    // The folder of the Node.js clients of these tests, their packages installed.
    std::string NodeFolder();
    // Sends `request`, then reads until the server closes or `ms` pass.
    std::string Raw(std::string const& request, unsigned ms = 3000);
    std::string Url(std::string const& path) const;

    unsigned short port = 0;
    unsigned short tlsPort = 0;  // the first --listen-tls listener's, when the config has one
    unsigned connections = 0;    // what Connections read last
    std::string folder;
    std::string socketPath;

    struct Loop;
    Loop* loop = nullptr;
    std::thread thread;
};

// The first line of a response, without its CR LF.
std::string StatusLine(std::string const& response);

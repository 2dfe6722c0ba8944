// The manager's command line: instances with their defaults, passwords from a
// secrets file or the environment and never from the command line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/manager/manager_config.h"

namespace {

std::map<std::string, std::string> environment;

char const* Lookup(char const* name)
{
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
}

bool Parse(std::vector<std::string> args, ManagerConfig& config, std::string& error)
{
    std::vector<char*> argv{const_cast<char*>("platform-manager")};
    for (auto& a : args) argv.push_back(&a[0]);
    return config.Parse(int(argv.size()), argv.data(), Lookup, error);
}

class SecretsFile {
public:
    SecretsFile(std::string const& content, unsigned mode)
    {
        char pattern[] = "/tmp/manager-secrets.XXXXXX";
        int fd = mkstemp(pattern);
        close(fd);
        path = pattern;
        std::ofstream(path) << content;
        chmod(path.c_str(), mode);
    }
    ~SecretsFile() { unlink(path.c_str()); }
    std::string path;
};

}  // namespace

TEST(ManagerConfig, InstancesTakeDefaultsFromTheirName)
{
    environment = {};
    ManagerConfig config;
    std::string error;
    ASSERT_TRUE(Parse({"--socket", "/tmp/m", "--log-flags", "0x1000", "--instance", "chat@example.com",
                       "--instance", "messages@two.example", "--db-host", "db", "--working-path", "/w",
                       "--instance-log-flags", "16"},
                      config, error))
        << error;
    EXPECT_EQ(config.socket, "/tmp/m");
    EXPECT_EQ(config.logFlags, 0x1000u);
    ASSERT_EQ(config.instances.size(), 2u);
    ManagedInstance const& chat = config.instances[0];
    EXPECT_EQ(chat.appName, "chat");
    EXPECT_EQ(chat.appDomain, "example.com");
    EXPECT_EQ(chat.webserver, "/var/run/webserver/webserver");
    EXPECT_EQ(chat.webserverPath, "/chat");
    EXPECT_EQ(chat.dbHost, "");
    EXPECT_EQ(chat.dbName, "chat");
    EXPECT_EQ(chat.dbUser, "chat");
    EXPECT_FALSE(chat.hasAppPassword);
    EXPECT_FALSE(chat.hasDbPassword);
    ManagedInstance const& messages = config.instances[1];
    EXPECT_EQ(messages.dbHost, "db");
    EXPECT_EQ(messages.workingPath, "/w");
    EXPECT_EQ(messages.logFlags, 16u);
}

TEST(ManagerConfig, SecretsFileComesBeforeTheEnvironment)
{
    environment = {{"PLATFORM_APP_PASSWORD", "env-app"}, {"PLATFORM_DB_PASSWORD", "env-db"}};
    SecretsFile file("# comment\napp-password=file app=pw\n", 0600);
    ManagerConfig config;
    std::string error;
    ASSERT_TRUE(
        Parse({"--socket", "/tmp/m", "--instance", "a@one", "--secrets", file.path, "--instance", "a@two"}, config,
              error))
        << error;
    EXPECT_EQ(config.instances[0].appPassword, "file app=pw");
    EXPECT_EQ(config.instances[0].dbPassword, "env-db");
    EXPECT_EQ(config.instances[1].appPassword, "env-app");
    EXPECT_EQ(config.instances[1].dbPassword, "env-db");
    EXPECT_TRUE(config.instances[1].hasDbPassword);
}

TEST(ManagerConfig, RefusesWhatItDoesNotTake)
{
    environment = {};
    SecretsFile open("app-password=x\n", 0604);
    SecretsFile odd("user=x\n", 0600);
    std::vector<std::vector<std::string>> const refused = {
        {"--socket", "/tmp/m", "--instance", "a@b", "--app-password=s3"},
        {"--socket", "/tmp/m", "--instance", "a@b", "--db-password", "s3"},
        {"--socket", "/tmp/m", "--instance", "a@b", "--password", "s3"},
        {"--socket", "/tmp/m", "--instance", "a@b", "--secrets", open.path},
        {"--socket", "/tmp/m", "--instance", "a@b", "--secrets", odd.path},
        {"--socket", "/tmp/m", "--instance", "a@b", "--secrets", "/nonexistent/secrets"},
        {"--socket", "/tmp/m", "--instance", "@b"},
        {"--socket", "/tmp/m", "--instance", "a@"},
        {"--socket", "/tmp/m", "--db-name", "x"},
        {"--socket", "/tmp/m", "--log-flags", "-1"},
        {"--socket", "/tmp/m", "--log-flags", "12z"},
        {"--socket", "/tmp/m", "--bogus", "1"},
        {"--socket"},
        {"--socket", ""},
        {},
    };
    for (auto const& args : refused) {
        ManagerConfig config;
        std::string error;
        EXPECT_FALSE(Parse(args, config, error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("s3"), std::string::npos) << error;
    }
}

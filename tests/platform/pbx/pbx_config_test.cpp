// The stand-in PBX's command line: defaults, who answers, subscriptions, and
// a password only from a file or the environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/pbx/pbx_config.h"

namespace {

std::map<std::string, std::string> environment;

char const* Lookup(char const* name)
{
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
}

bool Parse(std::vector<std::string> args, PbxConfig& config, std::string& error)
{
    std::vector<char*> argv{const_cast<char*>("platform-pbx")};
    for (auto& a : args) argv.push_back(&a[0]);
    return config.Parse(int(argv.size()), argv.data(), Lookup, error);
}

class PbxConfigTest : public ::testing::Test {
protected:
    void SetUp() override { environment = {{"PBX_APP_PASSWORD", "from-env"}}; }
};

TEST_F(PbxConfigTest, Defaults)
{
    PbxConfig config;
    std::string error;
    ASSERT_TRUE(Parse({}, config, error)) << error;
    EXPECT_EQ("ws://127.0.0.1:8080/messages", config.url);
    EXPECT_EQ("messages.localhost", config.domain);
    EXPECT_EQ("pbx", config.sip);
    EXPECT_EQ("from-env", config.password);
    EXPECT_TRUE(config.Answers("anybody"));
    EXPECT_TRUE(config.subscriptions.empty());
}

TEST_F(PbxConfigTest, Options)
{
    PbxConfig config;
    std::string error;
    ASSERT_TRUE(Parse({"--url", "ws://[::1]:9000/app", "--domain", "d.example", "--sip", "pbx1", "--app", "a",
                       "--dn", "The PBX", "--answer", "bob,carol", "--subscribe", "alice:chat", "--subscribe",
                       "bob:topic:x", "--log-flags", "0x800"},
                      config, error))
        << error;
    EXPECT_EQ("ws://[::1]:9000/app", config.url);
    EXPECT_EQ("pbx1", config.sip);
    EXPECT_EQ("The PBX", config.dn);
    EXPECT_TRUE(config.Answers("bob"));
    EXPECT_TRUE(config.Answers("carol"));
    EXPECT_FALSE(config.Answers("alice"));
    ASSERT_EQ(2u, config.subscriptions.size());
    EXPECT_EQ("alice", config.subscriptions[0].user);
    EXPECT_EQ("chat", config.subscriptions[0].name);
    EXPECT_EQ("topic:x", config.subscriptions[1].name);
    EXPECT_EQ(0x800u, config.logFlags);

    PbxConfig none;
    ASSERT_TRUE(Parse({"--answer", "none"}, none, error));
    EXPECT_FALSE(none.Answers("bob"));
}

TEST_F(PbxConfigTest, ThePasswordComesFromAFileOrTheEnvironmentOnly)
{
    char path[] = "/tmp/pbx-password.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_NE(fd, -1);
    close(fd);
    std::ofstream(path) << "from-file\r\nsecond line\n";
    PbxConfig config;
    std::string error;
    EXPECT_TRUE(Parse({"--password-file", path}, config, error)) << error;
    EXPECT_EQ("from-file", config.password);
    unlink(path);

    struct {
        std::vector<std::string> args;
        bool withEnvironment;
    } const refused[] = {
        {{"--password", "x"}, true},        {{"--app-password", "x"}, true}, {{}, false},
        {{"--password-file", path}, true},  {{"--subscribe", "alice"}, true}, {{"--subscribe", ":chat"}, true},
        {{"--log-flags", "x"}, true},       {{"--sip"}, true},               {{"--bogus", "1"}, true},
        {{"--sip", ""}, true},
    };
    for (auto const& r : refused) {
        environment.clear();
        if (r.withEnvironment) environment["PBX_APP_PASSWORD"] = "from-env";
        PbxConfig c;
        std::string e;
        EXPECT_FALSE(Parse(r.args, c, e)) << (r.args.empty() ? "(none)" : r.args[0]);
        EXPECT_FALSE(e.empty());
    }
}

}  // namespace

/*
 * Feeds synthetic command lines to AppServiceArgs::Parse and AppInstanceArgs::Parse and checks the
 * parsed fields and the lines each parser logs for arguments it does not know. The table cases
 * show the rules: a log-flags value may be hex, decimal or octal; an empty value gives an empty
 * string rather than null; an exact name is needed, with no prefix matching; password values never
 * reach the log. Each log line is caught by CaptureDebug, so a case also fails when a parser logs
 * anything extra.
 */
#include "service/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_debug.h"

namespace {

// Builds an argv the way a program receives one, with "messages" as the program name in argv[0],
// so Parse sees the case's arguments from index 1 on.
struct CommandLine {
    explicit CommandLine(std::vector<std::string> args) : strings(std::move(args))
    {
        // The name is inserted before any pointer is taken, because inserting into the vector
        // afterwards could move the strings and leave argv pointing at freed buffers.
        strings.insert(strings.begin(), "messages");
        for (auto& s : strings) argv.push_back(&s[0]);
    }
    int argc() const { return int(argv.size()); }
    std::vector<std::string> strings;
    std::vector<char*> argv;
};

// Maps a null char pointer to "(null)", so fields a parser may leave unset can be compared as
// strings in the table.
std::string Str(char const* s)
{
    return s ? s : "(null)";
}

}  // namespace

struct ServiceCase {
    std::vector<std::string> args;
    std::string serviceID, manager;
    uint64_t logFlags;
    bool segfaulted, disableHexdumps;
    long logSize;
    std::vector<std::string> unknown;
};

TEST(AppServiceArgs, ParsesTable)
{
    // A null field reads as "(null)". The last case shows that arguments without a leading "--"
    // are passed over silently, while a bare "--" is reported with an empty name.
    ServiceCase const cases[] = {
        {{}, "messages", "(null)", 0, false, false, 0, {}},
        {{"--log-flags=0x10"}, "messages", "(null)", 16, false, false, 0, {}},
        {{"--log-flags=16"}, "messages", "(null)", 16, false, false, 0, {}},
        {{"--log-flags=020"}, "messages", "(null)", 16, false, false, 0, {}},
        {{"--service-id="}, "", "(null)", 0, false, false, 0, {}},
        {{"--manager=/tmp/m", "--log-size=5000"}, "messages", "/tmp/m", 0, false, false, 5000, {}},
        {{"--segfaulted", "--disable-hexdumps"}, "messages", "(null)", 0, true, true, 0, {}},
        {{"--segfaulted=1"}, "messages", "(null)", 0, false, false, 0, {"segfaulted=1"}},
        {{"--bogus=1", "--app-name=x"}, "messages", "(null)", 0, false, false, 0, {"bogus=1", "app-name=x"}},
        // The instance's secrets reach the log only by name.
        {{"--app-password=s3cret", "--db-password=kqx", "--password"},
         "messages", "(null)", 0, false, false, 0, {"app-password=(hidden)", "db-password=(hidden)", "password"}},
        {{"--manager-x=1", "--manage=2"}, "messages", "(null)", 0, false, false, 0, {"manager-x=1", "manage=2"}},
        {{"-log-flags=3", "log-flags=3", "--"}, "messages", "(null)", 0, false, false, 0, {""}},
    };
    for (auto const& c : cases) {
        CaptureDebug log;
        CommandLine line(c.args);
        AppServiceArgs args;
        // Parse keeps preset values when its third argument is true, so an empty command line must
        // leave "messages" in place.
        args.serviceID = "messages";
        args.Parse(line.argc(), line.argv.data(), true);
        std::string context = ::testing::PrintToString(c.args);
        EXPECT_EQ(Str(args.serviceID), c.serviceID) << context;
        EXPECT_EQ(Str(args.manager), c.manager) << context;
        EXPECT_EQ(args.logFlags, c.logFlags) << context;
        EXPECT_EQ(args.segfaulted, c.segfaulted) << context;
        EXPECT_EQ(args.disableHexdumps, c.disableHexdumps) << context;
        EXPECT_EQ(args.logSize, c.logSize) << context;
        std::vector<std::string> expected;
        // Every unknown argument is logged with this exact prefix, in command-line order.
        for (auto const& u : c.unknown) expected.push_back("AppServiceArgs::Parse unknown argument " + u);
        EXPECT_EQ(log.lines, expected) << context;
    }
}

TEST(AppServiceArgs, ParseWithoutKeepingDefaultsZeroes)
{
    // "--dns=x" is a known argument, so it tests the zeroing without logging anything.
    CommandLine line({"--dns=x"});
    AppServiceArgs args;
    args.serviceID = "messages";
    args.logFlags = 7;
    args.Parse(line.argc(), line.argv.data(), false);
    // Passing false clears the preset fields, even those the command line never mentions.
    EXPECT_EQ(args.serviceID, nullptr);
    EXPECT_EQ(args.logFlags, 0u);
    EXPECT_STREQ(args.dns, "x");
}

TEST(AppInstanceArgs, ParsesTable)
{
    // Unlike the service parser, the instance parser passes over service-only flags and valueless
    // or empty-valued unknowns silently, yet reports "--manager=".
    struct Case {
        std::vector<std::string> args;
        std::string appName, dbName, workingPath;
        uint64_t logFlags;
        std::vector<std::string> unknown;
    } const cases[] = {
        {{}, "messages", "messages", "(null)", 0, {}},
        {{"--app-name="}, "messages", "messages", "(null)", 0, {}},
        {{"--app-name=chat", "--db-name=other"}, "chat", "other", "(null)", 0, {}},
        {{"--working-path=/w", "--log-flags=0x10"}, "messages", "messages", "/w", 16, {}},
        {{"--segfaulted", "--disable-hexdumps", "--bogus"}, "messages", "messages", "(null)", 0, {}},
        {{"--manager=/m", "--bogus=1", "--bogus="}, "messages", "messages", "(null)", 0, {"manager=/m", "bogus=1"}},
        {{"--app-names=x", "-app-name=y", "app-name=z"}, "messages", "messages", "(null)", 0, {"app-names=x"}},
        {{"--app-password=s3cret", "--other-password=x"}, "messages", "messages", "(null)", 0,
         {"other-password=(hidden)"}},
    };
    for (auto const& c : cases) {
        CaptureDebug log;
        CommandLine line(c.args);
        AppInstanceArgs args;
        args.appName = "messages";
        args.dbName = "messages";
        args.Parse(line.argc(), line.argv.data(), true);
        std::string context = ::testing::PrintToString(c.args);
        EXPECT_EQ(Str(args.appName), c.appName) << context;
        EXPECT_EQ(Str(args.dbName), c.dbName) << context;
        EXPECT_EQ(Str(args.workingPath), c.workingPath) << context;
        EXPECT_EQ(args.logFlags, c.logFlags) << context;
        std::vector<std::string> expected;
        for (auto const& u : c.unknown) expected.push_back("AppInstanceArgs::Parse unknown argument " + u);
        EXPECT_EQ(log.lines, expected) << context;
    }
}

TEST(AppInstanceArgs, AttachSettingsAreTakenAsGiven)
{
    // The comma-separated lists hold colons, slashes and brackets, and each must come back
    // character for character.
    CommandLine line({"--attach-allow=127.0.0.0/8,::1", "--attach-unverified=https://localhost:8443/,https://[::1]/"});
    AppInstanceArgs args;
    args.Parse(line.argc(), line.argv.data(), false);
    EXPECT_STREQ(args.attachAllow, "127.0.0.0/8,::1");
    EXPECT_STREQ(args.attachUnverified, "https://localhost:8443/,https://[::1]/");
}

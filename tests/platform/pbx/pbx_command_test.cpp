// The stand-in PBX's script lines.

#include <gtest/gtest.h>

#include <string>

#include "platform/pbx/pbx_command.h"

namespace {

// A command as one text: "verb call user target text ms".
std::string Describe(PbxCommand const& c)
{
    return std::to_string(c.verb) + " " + std::to_string(c.call) + " " + c.user + " " + c.target + " " + c.text +
           " " + std::to_string(c.ms);
}

std::string Expected(PbxCommand::Verb verb, int call, std::string user, std::string target, std::string text,
                     unsigned ms)
{
    PbxCommand c;
    c.verb = verb;
    c.call = call;
    c.user = std::move(user);
    c.target = std::move(target);
    c.text = std::move(text);
    c.ms = ms;
    return Describe(c);
}

TEST(PbxCommand, Lines)
{
    struct {
        char const* line;
        std::string expected;
    } const cases[] = {
        {"", Expected(PbxCommand::NOTHING, 0, "", "", "", 0)},
        {"   ", Expected(PbxCommand::NOTHING, 0, "", "", "", 0)},
        {"# subscribe -1 a b", Expected(PbxCommand::NOTHING, 0, "", "", "", 0)},
        {"subscribe -1 alice chat~x@example.com",
         Expected(PbxCommand::SUBSCRIBE, -1, "alice", "chat~x@example.com", "", 0)},
        {"chat  -2   bob  pbx?team", Expected(PbxCommand::CHAT, -2, "bob", "pbx?team", "", 0)},
        {"say 7 hello  there, you", Expected(PbxCommand::SAY, 7, "", "", "hello  there, you", 0)},
        {"proceed 3", Expected(PbxCommand::PROCEED, 3, "", "", "", 0)},
        {"alert 3", Expected(PbxCommand::ALERT, 3, "", "", "", 0)},
        {"answer 3", Expected(PbxCommand::ANSWER, 3, "", "", "", 0)},
        {"rel -2147483647", Expected(PbxCommand::REL, -2147483647, "", "", "", 0)},
        {R"(send {"mt":"PbxInfo", "x": 1})", Expected(PbxCommand::SEND, 0, "", "", R"({"mt":"PbxInfo", "x": 1})", 0)},
        {"wait 250", Expected(PbxCommand::WAIT, 0, "", "", "", 250)},
        {"close", Expected(PbxCommand::CLOSE, 0, "", "", "", 0)},
    };
    for (auto const& c : cases) {
        PbxCommand command;
        std::string error;
        ASSERT_TRUE(ParsePbxCommand(c.line, command, error)) << c.line << ": " << error;
        EXPECT_EQ(c.expected, Describe(command)) << c.line;
    }
}

TEST(PbxCommand, LinesThatAreNoCommand)
{
    char const* const lines[] = {
        "dial 1 2",        "subscribe -1 alice", "subscribe -1 alice a b", "say 1",      "rel",
        "rel x",           "rel 1x",             "rel 99999999999",        "wait -1",    "wait 600001",
        "close now",       "answer",             "send",                   "Subscribe -1 a b",
    };
    for (char const* line : lines) {
        PbxCommand command;
        std::string error;
        EXPECT_FALSE(ParsePbxCommand(line, command, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

}  // namespace

/*
 * Parses one script line into a PbxCommand. The first word picks an entry in the verb table, which
 * says how many words follow. Word splits on spaces, with the last word of "say" and "send" taking
 * the rest of the line, and Number checks numeric words against a range. Blank lines and "#" lines
 * parse to NOTHING without error.
 */
#include "platform/pbx/pbx_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct VerbName {
    char const* name;
    PbxCommand::Verb verb;
    unsigned words;  // the words after the verb; the last of "say" and "send" takes the rest
};

VerbName const verbs[] = {
    {"subscribe", PbxCommand::SUBSCRIBE, 3}, {"chat", PbxCommand::CHAT, 3},   {"say", PbxCommand::SAY, 2},
    {"proceed", PbxCommand::PROCEED, 1},     {"alert", PbxCommand::ALERT, 1}, {"answer", PbxCommand::ANSWER, 1},
    {"rel", PbxCommand::REL, 1},             {"send", PbxCommand::SEND, 1},   {"wait", PbxCommand::WAIT, 1},
    {"close", PbxCommand::CLOSE, 0},
};

// The next word of `line` from `at`; the rest of the line when `rest`.
bool Word(std::string const& line, size_t& at, bool rest, std::string& word)
{
    // Runs of spaces between words are skipped; when only spaces remain, there is no word.
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    // With rest, the word runs to the line's end, trailing spaces included, and at lands there, so
    // no further word is found.
    size_t end = rest ? line.size() : line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    word = line.substr(at, end - at);
    at = end;
    return true;
}

bool Number(std::string const& text, long min, long max, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = strtol(text.c_str(), &end, 10);
    // Rejects an empty text, an out-of-range value and trailing characters: "12x" and "" fail,
    // while "-3" passes when min allows it.
    return !text.empty() && !errno && !*end && out >= min && out <= max;
}

}  // namespace

bool ParsePbxCommand(std::string const& line, PbxCommand& command, std::string& error)
{
    // Reset first, so a blank or comment line leaves verb at NOTHING.
    command = PbxCommand();
    size_t at = 0;
    std::string verb;
    // Only the first character is tested: "#" and "#x" are comments, while "x#" is an unknown
    // command.
    if (!Word(line, at, false, verb) || verb[0] == '#') return true;
    VerbName const* found = nullptr;
    for (auto const& v : verbs)
        if (verb == v.name) found = &v;
    if (!found) {
        error = "unknown command " + verb;
        return false;
    }
    command.verb = found->verb;
    std::string words[3];
    bool const takesRest = found->verb == PbxCommand::SAY || found->verb == PbxCommand::SEND;
    for (unsigned i = 0; i < found->words; i++) {
        // For example "say -1 hello  world" gives the words "-1" and "hello  world".
        if (!Word(line, at, takesRest && i + 1 == found->words, words[i])) {
            error = verb + ": too few words";
            return false;
        }
    }
    std::string extra;
    // Any word past the expected count is an error, so "rel 3 4" fails.
    if (Word(line, at, false, extra)) {
        error = verb + ": too many words";
        return false;
    }
    long number = 0;
    switch (found->verb) {
    case PbxCommand::SEND:
        command.text = words[0];
        return true;
    case PbxCommand::WAIT:
        if (!Number(words[0], 0, 600000, number)) {
            error = "wait: milliseconds from 0 to 600000";
            return false;
        }
        command.ms = unsigned(number);
        return true;
    case PbxCommand::CLOSE:
        return true;
    default:
        break;
    }
    // Every verb still left starts with a call id.
    if (!Number(words[0], -2147483647L, 2147483647L, number)) {
        error = verb + ": the call id is a number";
        return false;
    }
    command.call = int(number);
    if (found->verb == PbxCommand::SAY) command.text = words[1];
    if (found->verb == PbxCommand::SUBSCRIBE || found->verb == PbxCommand::CHAT) {
        command.user = words[1];
        command.target = words[2];
    }
    return true;
}

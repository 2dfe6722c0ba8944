/*
 * Fills PbxConfig from the command line, where every option takes exactly one value. It then falls
 * back to the environment for the password and checks the required fields. Helpers read the
 * password file and split the --answer list and the --subscribe values; Answers later consults
 * answerAll and the parsed names. A later option overwrites an earlier one, except --subscribe,
 * which adds a subscription.
 */
#include "platform/pbx/pbx_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

bool ReadPassword(char const* file, std::string& password, std::string& error)
{
    std::ifstream in(file);
    // Only the first line is read; an empty first line is accepted here and refused later by Parse
    // as no password.
    if (!in || !std::getline(in, password)) {
        error = std::string("cannot read the password file ") + file;
        return false;
    }
    // A CR left by a CRLF line end is dropped.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

void SetAnswering(PbxConfig& config, std::string const& who)
{
    config.answering.clear();
    // For example "alice,,bob" gives answering alice and bob; an empty WHO leaves answerAll false
    // and the list empty, so no user answers.
    config.answerAll = who == "all";
    if (config.answerAll || who == "none") return;
    // start may reach who.size(), so the part after the last comma is taken; empty parts are
    // skipped.
    for (size_t start = 0; start <= who.size();) {
        size_t comma = who.find(',', start);
        if (comma == std::string::npos) comma = who.size();
        if (comma > start) config.answering.push_back(who.substr(start, comma - start));
        start = comma + 1;
    }
}

bool Subscription(char const* text, PbxConfig& config)
{
    char const* colon = strchr(text, ':');
    // Splits at the first colon: "a:b:c" gives user "a" and name "b:c"; ":x" and "x:" are refused.
    if (!colon || colon == text || !colon[1]) return false;
    config.subscriptions.push_back({std::string(text, colon), colon + 1});
    return true;
}

}  // namespace

bool PbxConfig::Parse(int argc, char** argv, char const* (*environment)(char const* name), std::string& error)
{
    bool hasPassword = false;
    for (int i = 1; i < argc; i++) {
        std::string const option = argv[i];
        // Checked before the value, so these options are refused even without one.
        if (option == "--password" || option == "--app-password") {
            error = option + " is not taken: give --password-file or PBX_APP_PASSWORD";
            return false;
        }
        // Every accepted option has a value, so any option in last place fails here.
        if (i + 1 >= argc) {
            error = "unknown option or missing value: " + option;
            return false;
        }
        char const* value = argv[++i];
        if (option == "--url") url = value;
        else if (option == "--domain") domain = value;
        else if (option == "--sip") sip = value;
        else if (option == "--app") app = value;
        else if (option == "--dn") dn = value;
        else if (option == "--answer") SetAnswering(*this, value);
        else if (option == "--password-file") {
            if (!ReadPassword(value, password, error)) return false;
            hasPassword = true;
        }
        else if (option == "--subscribe") {
            if (!Subscription(value, *this)) {
                error = std::string("--subscribe wants USER:NAME, not ") + value;
                return false;
            }
        }
        else if (option == "--log-flags") {
            char* end = nullptr;
            errno = 0;
            // Base 0 also takes hex with "0x" and octal with a leading 0.
            logFlags = strtoull(value, &end, 0);
            if (errno || *end || !*value) {
                error = std::string("--log-flags wants a number, not ") + value;
                return false;
            }
        }
        else {
            error = "unknown option " + option;
            return false;
        }
    }
    // A password file wins over the environment; the variable is looked up only without one.
    if (!hasPassword) {
        char const* fromEnvironment = environment("PBX_APP_PASSWORD");
        if (fromEnvironment) password = fromEnvironment;
        hasPassword = fromEnvironment != nullptr;
    }
    // A set but empty password, from the file or the variable, is refused too.
    if (!hasPassword || password.empty()) {
        error = "no app password: give --password-file or PBX_APP_PASSWORD";
        return false;
    }
    if (sip.empty() || url.empty()) {
        error = "--sip and --url must not be empty";
        return false;
    }
    return true;
}

bool PbxConfig::Answers(std::string const& user) const
{
    if (answerAll) return true;
    for (auto const& name : answering)
        if (name == user) return true;
    return false;
}

/*
 * Reads the users file into a vector of PlatformUser. Load reads the whole file, refusing one over
 * 4 MiB or one with a zero byte. Parse splits the text into lines, skips blank and "#" lines, and
 * hands each line to ParseLine, which checks every field and rejects a SIP name already present,
 * ignoring case. The first bad line clears all users, and its number is put in front of the error.
 */
#include "platform/webserver/users_file.h"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/webserver/password_hash.h"

namespace {

size_t const maxName = 64;
size_t const maxDn = 128;
size_t const maxFile = 4 << 20;

bool ValidDn(std::string const& dn)
{
    if (dn.empty() || dn.size() > maxDn) return false;
    for (unsigned char c : dn)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Empty parts are kept: "a,,b" gives three parts and "" gives one empty part. This is why
// ParseLine demands exactly four fields and splits the apps only when the fourth field is
// non-empty.
std::vector<std::string> Split(std::string const& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

bool PlatformUser::Uses(char const* app) const
{
    for (std::string const& name : apps)
        if (name == app) return true;
    return false;
}

bool UsersFile::ValidName(char const* name, size_t length, bool app)
{
    if (!length || length > maxName) return false;
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr finds the terminator too: a zero byte is no name character.
        if (!letter && !(c && strchr("._+-", c)) && !(app && c == '~')) return false;
    }
    return true;
}

bool UsersFile::Load(char const* path, std::string& error)
{
    users.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read ") + path;
        return false;
    }
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    // The zero-byte check matters because Parse takes a C string, and a NUL would cut the text
    // short without notice.
    if (text.size() > maxFile || memchr(text.data(), 0, text.size())) {
        error = std::string(path) + " is no users file";
        return false;
    }
    if (Parse(text.c_str(), error)) return true;
    error = std::string(path) + ": " + error;
    return false;
}

bool UsersFile::Parse(char const* text, std::string& error)
{
    users.clear();
    std::vector<std::string> lines = Split(text, '\n');
    for (size_t i = 0; i < lines.size(); i++) {
        std::string line = lines[i];
        // One trailing CR is stripped so CRLF files parse; a line holding only "\r" then counts as
        // empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!ParseLine(line, error)) {
            // Lines are counted from 1 and include skipped ones, so the number matches the file.
            error = "line " + std::to_string(i + 1) + ": " + error;
            users.clear();
            return false;
        }
    }
    return true;
}

bool UsersFile::ParseLine(std::string const& line, std::string& error)
{
    std::vector<std::string> fields = Split(line, '\t');
    if (fields.size() != 4) {
        error = "four fields separated by tabs expected";
        return false;
    }
    PlatformUser user;
    user.sip = fields[0];
    user.dn = fields[1];
    user.hash = fields[2];
    if (!fields[3].empty()) user.apps = Split(fields[3], ',');
    char const* problem = nullptr;
    // Only the first problem found is reported. The user-count check runs before the app checks,
    // so a valid 10001st line fails as "too many users".
    if (!ValidName(user.sip.c_str(), user.sip.size(), false)) problem = "bad SIP name";
    else if (Find(user.sip.c_str())) problem = "SIP name given twice";
    else if (!ValidDn(user.dn)) problem = "bad display name";
    else if (!PasswordHash::Valid(user.hash.c_str())) problem = "bad password hash";
    else if (users.size() == maxUsers) problem = "too many users";
    else if (user.apps.size() > maxApps) problem = "too many apps";
    // An app name such as "chat~readonly" passes because app is true here, while "~" is refused in
    // SIP names.
    for (std::string const& app : user.apps)
        if (!problem && !ValidName(app.c_str(), app.size(), true)) problem = "bad app name";
    if (problem) {
        error = problem;
        return false;
    }
    users.push_back(user);
    return true;
}

PlatformUser const* UsersFile::Find(char const* sip) const
{
    // A linear scan over at most maxUsers entries; strcasecmp lets "Alice" find "alice", matching
    // the duplicate check in ParseLine.
    for (PlatformUser const& user : users)
        if (!strcasecmp(user.sip.c_str(), sip)) return &user;
    return nullptr;
}

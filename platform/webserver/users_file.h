#pragma once
// The stand-in platform's users: one user a line, four fields separated by tabs,
//   SIP NAME <tab> DISPLAY NAME <tab> PASSWORD HASH <tab> APP,APP,...
// with the hash in the stored form of PasswordHash and the names of the apps
// the user may use (an app name may end in "~readonly": the user only reads
// its topic). Empty lines and lines beginning with "#" are skipped. Every
// field is checked when the file is read, so that what is answered to
// browsers later can be written without further checks: SIP and app names
// hold only letters, digits and "._+-" (apps also "~"), display names no
// control characters.

#include <cstddef>
#include <string>
#include <vector>

struct PlatformUser {
    std::string sip;
    std::string dn;
    std::string hash;
    std::vector<std::string> apps;

    bool Uses(char const* app) const;
};

class UsersFile {
public:
    static constexpr size_t maxUsers = 10000;
    static constexpr size_t maxApps = 32;

    // Reads the file at `path`, replacing what was read before. False, with a
    // reason (naming the line) in `error`, for a file that cannot be read or
    // has a line that does not parse; the users are then none.
    bool Load(char const* path, std::string& error);
    // The same for the text of a file.
    bool Parse(char const* text, std::string& error);
    // The user of that SIP name, compared without regard to ASCII case; null when none.
    PlatformUser const* Find(char const* sip) const;
    size_t Count() const { return users.size(); }

    static bool ValidName(char const* name, size_t length, bool app);

private:
    bool ParseLine(std::string const& line, std::string& error);

    std::vector<PlatformUser> users;
};

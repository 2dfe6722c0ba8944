/*
 * Turns the command line into a ManagerConfig. Options come in name and value pairs: the global
 * ones set the socket and log flags, and --instance opens a new ManagedInstance whose defaults
 * come from its name. Every later instance option writes into the last instance. Password options
 * are refused by prefix before their value is read; passwords come from a secrets file that others
 * may not read, else from the environment after all options. Parsing stops at the first error with
 * a message, and --socket is required.
 */
#include "platform/manager/manager_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

bool ParseNumber(char const* text, uint64_t& out)
{
    // Empty text and a leading minus are refused, since strtoull accepts "-1". Base 0 reads "0x10"
    // as 16 and "010" as 8. errno catches overflow, and the end check rejects trailing text such
    // as "12k".
    if (!*text || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    out = strtoull(text, &end, 0);
    return errno == 0 && *end == 0;
}

bool SplitKey(char const* key, ManagedInstance& instance)
{
    char const* at = strchr(key, '@');
    // Splits at the first '@', both sides nonempty: "a@b@c" gives name "a" and domain "b@c". Name
    // "app" sets path "/app" and database name and user "app", which later options may override.
    if (!at || at == key || !at[1]) return false;
    instance.appName.assign(key, at);
    instance.appDomain = at + 1;
    instance.webserverPath = "/" + instance.appName;
    instance.dbName = instance.appName;
    instance.dbUser = instance.appName;
    return true;
}

// The options that only set a string of the current instance.
struct InstanceString {
    char const* option;
    std::string ManagedInstance::*member;
};

// Each entry pairs an option with a member pointer, so one loop assigns any of these strings.
InstanceString const instanceStrings[] = {
    {"--webserver", &ManagedInstance::webserver},     {"--webserver-path", &ManagedInstance::webserverPath},
    {"--db-host", &ManagedInstance::dbHost},          {"--db-name", &ManagedInstance::dbName},
    {"--db-user", &ManagedInstance::dbUser},          {"--working-path", &ManagedInstance::workingPath},
};

// Matched as prefixes, so "--pwd=x" and "--password=x" are refused as well.
char const* const passwordOptions[] = {"--app-password", "--db-password", "--password", "--pwd"};

void FromEnvironment(ManagedInstance& instance, char const* (*environment)(char const* name))
{
    char const* app = environment("PLATFORM_APP_PASSWORD");
    // The environment only fills a password that the secrets file left unset.
    if (!instance.hasAppPassword && app) {
        instance.hasAppPassword = true;
        instance.appPassword = app;
    }
    char const* db = environment("PLATFORM_DB_PASSWORD");
    if (!instance.hasDbPassword && db) {
        instance.hasDbPassword = true;
        instance.dbPassword = db;
    }
}

}  // namespace

bool ReadSecrets(char const* file, ManagedInstance& instance, std::string& error)
{
    struct stat status;
    if (stat(file, &status) == -1) {
        error = std::string("cannot read secrets file ") + file + ": " + strerror(errno);
        return false;
    }
    if (status.st_mode & (S_IROTH | S_IWOTH)) {
        error = std::string("secrets file ") + file + " may be read by others; chmod o-rw it";
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        error = std::string("cannot read secrets file ") + file;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Empty and '#' lines are skipped. The value is everything after '=', spaces included, and
        // a repeated key overwrites the earlier one.
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 13, "app-password=") == 0) {
            instance.hasAppPassword = true;
            instance.appPassword = line.substr(13);
        }
        else if (line.compare(0, 12, "db-password=") == 0) {
            instance.hasDbPassword = true;
            instance.dbPassword = line.substr(12);
        }
        else {
            error = std::string("secrets file ") + file + ": a line is neither app-password= nor db-password=";
            return false;
        }
    }
    return true;
}

bool ManagerConfig::Parse(int argc, char** argv, char const* (*environment)(char const* name), std::string& error)
{
    for (int i = 1; i < argc; i++) {
        char const* option = argv[i];
        for (char const* refused : passwordOptions) {
            if (strncmp(option, refused, strlen(refused)) == 0) {
                // The value is not echoed: it is the secret.
                error = std::string(option, strcspn(option, "=")) + ": passwords are not taken from the command line; use --secrets "
                                              "FILE or PLATFORM_APP_PASSWORD and PLATFORM_DB_PASSWORD";
                return false;
            }
        }
        // Every option takes the next argument as its value and moves i past it.
        char const* value = i + 1 < argc ? argv[++i] : nullptr;
        if (!value) {
            error = std::string(option) + " needs a value";
            return false;
        }
        // Taken before --instance adds one, so it is null only until the first --instance.
        ManagedInstance* current = instances.empty() ? nullptr : &instances.back();
        bool ok = true;
        bool known = true;
        if (!strcmp(option, "--socket")) {
            socket = value;
            ok = !socket.empty();
        }
        else if (!strcmp(option, "--log-flags")) {
            ok = ParseNumber(value, logFlags);
        }
        else if (!strcmp(option, "--instance")) {
            instances.emplace_back();
            ok = SplitKey(value, instances.back());
        }
        else if (!current) {
            known = false;
        }
        else if (!strcmp(option, "--instance-log-flags")) {
            ok = ParseNumber(value, current->logFlags);
        }
        else if (!strcmp(option, "--secrets")) {
            // ReadSecrets has already set error.
            if (!ReadSecrets(value, *current, error)) return false;
        }
        else {
            known = false;
            for (auto const& s : instanceStrings) {
                if (strcmp(option, s.option)) continue;
                current->*s.member = value;
                known = true;
            }
        }
        if (!known) {
            error = std::string(option) + ": unknown option" + (current ? "" : " (instance options follow --instance)");
            return false;
        }
        if (!ok) {
            error = std::string(option) + ": invalid value " + value;
            return false;
        }
    }
    // An empty --socket value was already refused; this catches a missing --socket.
    if (socket.empty()) {
        error = "--socket PATH is required";
        return false;
    }
    // Applied after all options, so a --secrets file wins over the environment wherever it
    // appears.
    for (auto& instance : instances) FromEnvironment(instance, environment);
    return true;
}

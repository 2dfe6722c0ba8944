/*
 * Parses the "--name=value" and "--flag" options of argv into the service record and the instance
 * defaults. Each parser scans from argv[1], skips anything not starting with "--", lets a later
 * repeat of an option overwrite an earlier one, and passes each option it does not know to
 * ReportUnknown.
 */
#include "service/args.h"

#include <cstdlib>
#include <cstring>

#include "runtime/debug.h"

namespace {

// The value of "--<name>=<value>" when `name` (ending in "=") matches exactly, else null.
char const* OptionValue(char const* option, char const* name)
{
    // Example: with name "manager=", option "manager=/tmp/m" yields "/tmp/m" and "manager=" yields
    // "". The prefix includes "=", so "managers=x" does not match.
    size_t length = strlen(name);
    return strncmp(option, name, length) == 0 ? option + length : nullptr;
}

// Every option reaches both parsers, so each reports the other's options as
// unknown: the value of a password option is left out of the log.
void ReportUnknown(char const* parser, char const* option)
{
    char const* equals = strchr(option, '=');
    // The length of the option's name: the text before "=", or the whole option when there is
    // none.
    size_t name = equals ? size_t(equals - option) : strlen(option);
    static char const secret[] = "password";
    size_t const secretLength = sizeof(secret) - 1;
    // Only names ending in "password", case-sensitive, are hidden. "db-password=x" and
    // "app-password=x" log as "db-password=(hidden)" and "app-password=(hidden)", while
    // "dbPassword=x" and a bare "--password" print as given.
    if (equals && name >= secretLength && strncmp(equals - secretLength, secret, secretLength) == 0)
        debug->printf("%s unknown argument %.*s=(hidden)", parser, int(name), option);
    else
        debug->printf("%s unknown argument %s", parser, option);
}

}  // namespace

AppServiceArgs::AppServiceArgs()
{
    // With argc 0 the loop is empty, so construction only zeroes the record.
    Parse(0, nullptr, false);
}

void AppServiceArgs::Parse(int argc, char** argv, bool keepDefaults)
{
    if (!keepDefaults) {
        serviceID = manager = dns = nullptr;
        logFlags = 0;
        segfaulted = disableHexdumps = false;
        logSize = 0;
    }
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--", 2) != 0) continue;
        char const* option = argv[i] + 2;
        char const* value;
        if ((value = OptionValue(option, "service-id="))) serviceID = value;
        else if ((value = OptionValue(option, "manager="))) manager = value;
        else if ((value = OptionValue(option, "dns="))) dns = value;
        else if ((value = OptionValue(option, "log-flags="))) logFlags = strtoull(value, nullptr, 0);
        else if ((value = OptionValue(option, "log-size="))) logSize = strtol(value, nullptr, 10);
        else if (strcmp(option, "segfaulted") == 0) segfaulted = true;
        else if (strcmp(option, "disable-hexdumps") == 0) disableHexdumps = true;
        else ReportUnknown("AppServiceArgs::Parse", option);
    }
}

AppInstanceArgs::AppInstanceArgs()
{
    Parse(0, nullptr, false);
}

void AppInstanceArgs::Parse(int argc, char** argv, bool keepDefaults)
{
    if (!keepDefaults) {
        appName = appDomain = appPassword = webserver = webserverPath = nullptr;
        dbHost = dbName = dbUser = dbPassword = workingPath = attachAllow = attachUnverified = nullptr;
        logFlags = 0;
    }
    static struct {
        char const* name;
        char const* AppInstanceArgs::*member;
    } const strings[] = {
        {"app-name=", &AppInstanceArgs::appName},
        {"app-domain=", &AppInstanceArgs::appDomain},
        {"app-password=", &AppInstanceArgs::appPassword},
        {"webserver=", &AppInstanceArgs::webserver},
        {"webserver-path=", &AppInstanceArgs::webserverPath},
        {"db-host=", &AppInstanceArgs::dbHost},
        {"db-name=", &AppInstanceArgs::dbName},
        {"db-user=", &AppInstanceArgs::dbUser},
        {"db-password=", &AppInstanceArgs::dbPassword},
        {"working-path=", &AppInstanceArgs::workingPath},
        {"attach-allow=", &AppInstanceArgs::attachAllow},
        {"attach-unverified=", &AppInstanceArgs::attachUnverified},
    };
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--", 2) != 0) continue;
        char const* option = argv[i] + 2;
        char const* equals = strchr(option, '=');
        // Options without "=" or with nothing after it are skipped without a report. So
        // "--segfaulted" and "--disable-hexdumps" pass silently here, and "--app-name=" leaves
        // appName as it was.
        if (!equals || !equals[1]) continue;
        char const* value;
        // "log-flags=" is known to both parsers, so one value sets both the service's flags and
        // the instances' default, and neither parser reports it.
        if ((value = OptionValue(option, "log-flags="))) {
            logFlags = strtoull(value, nullptr, 0);
            continue;
        }
        bool known = false;
        for (auto const& string : strings) {
            // Each table name ends in "=", so an entry matches only when the option's text up to
            // its "=" is exactly that name.
            if ((value = OptionValue(option, string.name))) {
                this->*string.member = value;
                known = true;
                break;
            }
        }
        // Reached only by options that carry a value.
        if (!known) ReportUnknown("AppInstanceArgs::Parse", option);
    }
}

/*
 * Moves the password values parsed from the command line into strings owned by a SecretArguments
 * object, then overwrites their text in argv with zero bytes. The copies are taken before the
 * blanking, so argument members that pointed into argv keep their text.
 */
#include "service/secret_arguments.h"

#include <cstring>

#include "service/args.h"

void SecretArguments::Take(int argc, char** argv, AppInstanceArgs& args)
{
    // Table of each password option, the AppInstanceArgs member it was parsed into, and the string
    // that keeps its copy.
    struct Secret {
        char const* option;
        char const* AppInstanceArgs::*member;
        std::string* copy;
    } const secrets[] = {
        {"--app-password=", &AppInstanceArgs::appPassword, &appPassword},
        {"--db-password=", &AppInstanceArgs::dbPassword, &dbPassword},
    };
    for (Secret const& secret : secrets) {
        char const* value = args.*secret.member;
        if (!value) continue;
        *secret.copy = value;
        args.*secret.member = secret.copy->c_str();
    }
    // Every occurrence of an option is blanked, not only the one that was parsed. The bytes after
    // '=' are zeroed, so the option name stays visible.
    for (int i = 1; i < argc; i++) {
        for (Secret const& secret : secrets) {
            size_t length = strlen(secret.option);
            if (strncmp(argv[i], secret.option, length) == 0)
                memset(argv[i] + length, 0, strlen(argv[i] + length));
        }
    }
}

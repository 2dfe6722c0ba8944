#pragma once
// Passwords given on the command line are read by anyone who lists the
// processes. Once parsed, their values are copied into this object and blanked
// in argv (which is what the process list shows), so they stay visible only
// for the moment of the start.

#include <string>

class AppInstanceArgs;

class SecretArguments {
public:
    // Points the password members of `args` (parsed from argv) at copies held
    // here and blanks every password value in argv. Keep this object as long as
    // `args` is used.
    void Take(int argc, char** argv, AppInstanceArgs& args);

private:
    std::string appPassword;
    std::string dbPassword;
};

/*
 * Deep-copies the string members of an AppInstanceArgs, which are listed once in a table of member
 * pointers, and frees the same members in the destructor.
 */
#include "service/app_instance_args_copy.h"

#include <cstdlib>

#include "util/str.h"

namespace {

// A string member left out of this table is neither copied nor freed; only these members and
// logFlags are set from args.
char const* AppInstanceArgs::*const strings[] = {
    &AppInstanceArgs::appName,   &AppInstanceArgs::appDomain, &AppInstanceArgs::appPassword,
    &AppInstanceArgs::webserver, &AppInstanceArgs::webserverPath, &AppInstanceArgs::dbHost,
    &AppInstanceArgs::dbName,    &AppInstanceArgs::dbUser,    &AppInstanceArgs::dbPassword,
    &AppInstanceArgs::workingPath, &AppInstanceArgs::attachAllow, &AppInstanceArgs::attachUnverified,
};

}  // namespace

AppInstanceArgsCopy::AppInstanceArgsCopy(AppInstanceArgs const& args)
{
    for (auto member : strings) this->*member = str::malloc_strcpy(args.*member);
    logFlags = args.logFlags;
}

AppInstanceArgsCopy::~AppInstanceArgsCopy()
{
    // The const_cast is needed because the members are declared char const*.
    for (auto member : strings) free(const_cast<char*>(this->*member));
}

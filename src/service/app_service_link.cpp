/*
 * Records for the link's announcements. Each string given to a constructor passes through
 * str::malloc_strcpy, and the destructor frees what was stored, so a record owns its stored
 * strings.
 */
#include "service/app_service_link.h"

#include <cstdlib>

#include "util/str.h"

AppServiceApp::AppServiceApp(char const* name, bool wsOnly) : name(str::malloc_strcpy(name)), wsOnly(wsOnly) {}

AppServiceApp::~AppServiceApp()
{
    free(name);
}

AppInstancePlugin::AppInstancePlugin(char const* plugin, char const* icon, char const* langFile, bool wildcard,
                                     char const* api)
    : plugin(str::malloc_strcpy(plugin)),
      icon(str::malloc_strcpy(icon)),
      langFile(str::malloc_strcpy(langFile)),
      api(str::malloc_strcpy(api)),
      wildcard(wildcard)
{
}

AppInstancePlugin::~AppInstancePlugin()
{
    free(plugin);
    free(icon);
    free(langFile);
    free(api);
}

/*
 * Keeps one instance's providers in an intrusive list: registering appends, unregistering unlinks,
 * and lookup scans from the front, so a name's earliest registration wins.
 */
#include "appws/json_api_context.h"

#include <cstring>

void JsonApiContext::RegisterJsonApiProvider(IJsonApiProvider* provider) { providers.append(provider); }

void JsonApiContext::UnRegisterJsonApiProvider(IJsonApiProvider* provider)
{
    // getList names the list the provider is linked into. Checking it keeps a provider of another
    // context, or of none, from being unlinked here.
    if (provider->getList() == &providers) providers.remove(provider);
}

IJsonApiProvider* JsonApiContext::FindProvider(char const* name) const
{
    for (IJsonApiProvider* p = providers.front(); p; p = p->goNext())
        if (!strcmp(p->Name(), name)) return p;
    return nullptr;
}

#pragma once
// The registry of JSON API providers of one app instance. Its websockets look
// providers up by name when a message names an API they do not carry yet.

#include "appws/json_api_provider.h"
#include "util/list.h"

class JsonApiContext {
public:
    JsonApiContext() = default;
    JsonApiContext(JsonApiContext const&) = delete;
    JsonApiContext& operator=(JsonApiContext const&) = delete;
    // Providers still registered are unlinked, not deleted: they are their owners'.
    ~JsonApiContext() = default;

    // Appends `provider`, which must not be registered anywhere; a provider
    // of a name already present is found only after the earlier one.
    void RegisterJsonApiProvider(IJsonApiProvider* provider);
    // Nothing when `provider` is not registered here.
    void UnRegisterJsonApiProvider(IJsonApiProvider* provider);
    // The first provider registered with that name, or null.
    IJsonApiProvider* FindProvider(char const* name) const;

private:
    istd::list<IJsonApiProvider> providers;
};

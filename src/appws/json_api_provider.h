#pragma once
// A maker of one kind of JSON API, registered in an instance's JsonApiContext.
// When a message names an API that its websocket does not carry yet, the first
// provider of that name creates one for the websocket.

#include "util/list.h"

class IJsonApiConnection;
class JsonApi;

// The list link lets the context keep its providers without allocating; a
// provider destroyed while registered leaves its context by itself.
class IJsonApiProvider : public istd::listElement<IJsonApiProvider> {
public:
    // The name the created APIs carry (and that messages name in "api").
    virtual char const* Name() = 0;
    // A new API for `connection`, or null to refuse. The connection registers
    // it and calls JsonApiStart; the API must not register itself.
    virtual JsonApi* CreateJsonApi(IJsonApiConnection* connection) = 0;
};

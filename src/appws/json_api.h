#pragma once
// A JSON API that shares an app websocket with the app's own protocol: every
// message whose "api" equals the API's Name() goes to it (the PBX signalling is
// one such API). An API lives on one connection (IJsonApiConnection) and
// belongs to itself: it is told when the connection closes and frees itself
// then at the latest.

class json_io;

class JsonApi {
public:
    virtual ~JsonApi() {}
    // The name that messages carry in "api"; constant for the API's life.
    virtual char const* Name() = 0;
    // The API has been registered on its connection and receives messages from now on.
    virtual void JsonApiStart() {}
    // One message for this API. `json` and `base` (the message object) are valid
    // for the call; the strings of the message until the handling ends. The API
    // answers with IJsonApiConnection::JsonApiMessage and ends its handling,
    // now or later, with exactly one JsonApiMessageComplete: until then the
    // connection reads no further message.
    virtual void Message(json_io& json, unsigned short base, char const* mt, char const* src) = 0;
    // The connection has closed: no further call comes, and the connection may be
    // gone when this returns, so the API must not use it afterwards. The API may
    // delete itself here.
    virtual void JsonApiConnectionClosed() = 0;
};

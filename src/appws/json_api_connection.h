#pragma once
// The connection side of a JSON API (JsonApi): the app websocket that carries
// the API's messages.

class json_io;
class JsonApi;

class IJsonApiConnection {
public:
    // Appends `api` to the connection's APIs; from now on it receives the
    // messages with its name and hears JsonApiConnectionClosed when the
    // connection closes. The API stays the caller's.
    virtual void RegisterJsonApi(JsonApi* api) = 0;
    // Removes every registration of `api`; nothing when it has none. An API
    // that deletes itself before the connection closes calls this first.
    virtual void UnRegisterJsonApi(JsonApi* api) = 0;
    // Sends `json` (a whole message tree) as one text message. `buffer` is the
    // scratch the caller's number adders wrote to; the text is written
    // elsewhere, within the largest websocket message. Nothing happens once
    // the connection is closed.
    virtual void JsonApiMessage(json_io& json, char* buffer) = 0;
    // The API has finished with the message it was handed: the connection
    // reads the next one.
    virtual void JsonApiMessageComplete() = 0;
    // Whether the user of the connection may use the API of that name.
    virtual bool JsonApiPermission(char const* api) = 0;

protected:
    ~IJsonApiConnection() {}
};

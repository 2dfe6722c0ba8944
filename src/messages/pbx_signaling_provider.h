#pragma once
// The maker of a session's PBX signalling link. The link lives one floor up
// (messages/pbx); a session knows only this interface, which the program
// hands to the service and the service to each instance. Without one (a
// program that carries no PBX signalling) "PbxInfo" makes no link.

class AppUpdatesSession;
class Messages;

class IPbxSignalingProvider {
public:
    // Makes the "PbxSignal" link of `session`, which speaks for the PBX (an app
    // object or an authenticated system client) and announced itself with
    // "PbxInfo". The link sends "Register", registers itself on the session's
    // websocket as a JSON API and lives until the websocket closes
    // (JsonApiConnectionClosed): the caller keeps nothing, and calls this at
    // most once per session. `instance` outlives the link.
    virtual void CreatePbxSignaling(Messages* instance, AppUpdatesSession* session) = 0;

protected:
    ~IPbxSignalingProvider() {}
};

#pragma once
// The paths the apps registered, across all apps. HTTP and passthrough paths
// share one name space and websocket paths have their own, so one app may
// register the same path for both. A request belongs to the registered path
// that is the longest prefix of its path in whole segments ("/app" matches
// "/app" and "/app/x", never "/apps"). When an app's link drops, its paths stay
// reserved for it, without owner: requests for them are answered as
// unavailable until an app with the same web root registers them again.

#include <cstddef>

#include "util/list.h"
#include "webserver/webserver_wire.h"

class AppLink;

enum path_kind_t {
    PATH_HTTP,
    PATH_PASSTHROUGH,
    PATH_WEBSOCKET,
};

class RegisteredPath : public istd::listElement<RegisteredPath> {
public:
    RegisteredPath(char const* path, path_kind_t kind, AppLink* owner, char const* webRoot);
    ~RegisteredPath() override;

    char const* Path() const { return path; }
    size_t Length() const { return length; }
    path_kind_t Kind() const { return kind; }
    // Null while the app that registered it is gone.
    AppLink* Owner() const { return owner; }

private:
    friend class PathRegistry;
    char* path;
    size_t length;
    path_kind_t kind;
    AppLink* owner;
    char* webRoot;
};

class PathRegistry {
public:
    ~PathRegistry();

    // WS_REGISTER_PATH_INVALID for a path that is not a clean absolute path;
    // WS_REGISTER_PATH_ALREADY_REGISTERED when another app holds it in the same
    // name space; WS_REGISTER_OK otherwise (also when the same link registers it
    // again, or when an app with the same web root takes back its reserved path).
    ws_register_result_t Register(path_kind_t kind, char const* path, AppLink* owner, char const* webRoot);
    // The longest registered path that holds `target` (a path without query,
    // `length` bytes), among websocket paths or among the others; null when none.
    RegisteredPath* Match(bool websocket, char const* target, size_t length) const;
    // The link of `owner` dropped: its paths stay reserved without owner.
    void Orphan(AppLink* owner);

    // Begins with "/", at most WS_MAX_PATH_LENGTH bytes, visible ASCII without
    // "?", "#" or "\", no empty, "." or ".." segment, no "/" at the end unless it is "/".
    static bool ValidPath(char const* path);

private:
    istd::list<RegisteredPath> paths;
};

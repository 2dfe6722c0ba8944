/*
 * Keeps the registered paths in one list and answers three questions about it: may this app take
 * this path, which path serves this request, and which paths lose their owner when a link drops.
 * Register and Match both scan the whole list, comparing websocket paths only with websocket
 * paths. A path without owner keeps its web root, so that Register can hand it back to an app that
 * registers it with the same one.
 */
#include "platform/webserver/path_registry.h"

#include <cstdlib>
#include <cstring>

#include "util/str.h"

namespace {

bool SameSpace(path_kind_t a, path_kind_t b)
{
    return (a == PATH_WEBSOCKET) == (b == PATH_WEBSOCKET);
}

bool ValidSegment(char const* start, size_t length)
{
    if (length == 0) return false;
    if (length == 1 && start[0] == '.') return false;
    return !(length == 2 && start[0] == '.' && start[1] == '.');
}

// `path` holds `target` in whole segments.
bool Holds(RegisteredPath const* path, char const* target, size_t length)
{
    // "/" holds every target that begins with a slash; any other path needs its bytes followed by
    // the end or "/", so "/app" holds "/app/x" but not "/apps".
    if (path->Length() == 1) return length >= 1 && target[0] == '/';
    if (length < path->Length() || memcmp(target, path->Path(), path->Length())) return false;
    return length == path->Length() || target[path->Length()] == '/';
}

}  // namespace

RegisteredPath::RegisteredPath(char const* path, path_kind_t kind, AppLink* owner, char const* webRoot)
    : path(str::malloc_strcpy(path)), length(strlen(path)), kind(kind), owner(owner),
      webRoot(str::malloc_strcpy(webRoot ? webRoot : ""))
{
}

RegisteredPath::~RegisteredPath()
{
    free(path);
    free(webRoot);
}

PathRegistry::~PathRegistry()
{
    while (RegisteredPath* p = paths.front()) delete p;
}

ws_register_result_t PathRegistry::Register(path_kind_t kind, char const* path, AppLink* owner, char const* webRoot)
{
    if (!ValidPath(path)) return WS_REGISTER_PATH_INVALID;
    for (RegisteredPath* p = paths.front(); p; p = p->goNext()) {
        if (!SameSpace(p->kind, kind) || strcmp(p->path, path)) continue;
        // Example: an ownerless "/app" registered with web root "/srv/a" goes to any link that
        // registers it with "/srv/a"; with another root it stays refused.
        bool reclaim = !p->owner && !strcmp(p->webRoot, webRoot ? webRoot : "");
        if (p->owner != owner && !reclaim) return WS_REGISTER_PATH_ALREADY_REGISTERED;
        p->owner = owner;
        p->kind = kind;
        return WS_REGISTER_OK;
    }
    paths.append(new RegisteredPath(path, kind, owner, webRoot));
    return WS_REGISTER_OK;
}

RegisteredPath* PathRegistry::Match(bool websocket, char const* target, size_t length) const
{
    RegisteredPath* best = nullptr;
    for (RegisteredPath* p = paths.front(); p; p = p->goNext()) {
        if ((p->kind == PATH_WEBSOCKET) != websocket || !Holds(p, target, length)) continue;
        // Only a strictly longer path replaces the best so far, so for the target "/app/x" with
        // "/" and "/app" registered, "/app" wins.
        if (!best || p->length > best->length) best = p;
    }
    return best;
}

void PathRegistry::Orphan(AppLink* owner)
{
    for (RegisteredPath* p = paths.front(); p; p = p->goNext())
        if (p->owner == owner) p->owner = nullptr;
}

bool PathRegistry::ValidPath(char const* path)
{
    if (!path || path[0] != '/') return false;
    size_t length = strlen(path);
    if (length > WS_MAX_PATH_LENGTH) return false;
    if (length == 1) return true;
    char const* segment = path + 1;
    // Runs up to i == length so the terminating zero closes the last segment: "/a/" ends on an
    // empty segment and fails, as does "/a//b".
    for (size_t i = 1; i <= length; i++) {
        char c = path[i];
        if (c == '/' || c == 0) {
            if (!ValidSegment(segment, size_t(path + i - segment))) return false;
            segment = path + i + 1;
            continue;
        }
        if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7F || strchr("?#\\", c)) return false;
    }
    return true;
}

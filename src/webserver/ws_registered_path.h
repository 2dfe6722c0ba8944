#pragma once
// A path the link has registered with the web server: its user, its full path,
// and its registration message, kept so the link can register it again after
// every reconnect.

#include <cstddef>

#include "util/list.h"
#include "webserver/plugin.h"

class WSRegisteredPath : public istd::listElement<WSRegisteredPath> {
public:
    // `fullPath` is the registered path; `relative` the same below the app's web
    // path (without leading "/", "" for the web path itself). With
    // `staticFilePrefix` (copied), GET requests below "/<prefix>/" may be answered
    // from the embedded files.
    WSRegisteredPath(UWebserverPlugin* user, wsp_path_type_t type, char const* fullPath, char const* relative,
                     char const* authUser, char const* authPassword, bool dynamicAuthentication,
                     char const* staticFilePrefix);
    ~WSRegisteredPath() override;

    UWebserverPlugin* const user;
    wsp_path_type_t const type;
    char* const path;
    char* const relative;
    bool const dynamicAuthentication;
    bool staticFiles = false;
    // Normalised: no surrounding blanks or slashes, one "/" appended; null when none.
    char* staticFilePrefix = nullptr;
    // The encoded extended header of the registration message; null when it
    // does not fit one message.
    unsigned char* registration = nullptr;
    unsigned registrationSize = 0;
};

// One registration sent and not yet answered; the answers come in order.
class WSRegisterPathItem : public istd::listElement<WSRegisterPathItem> {
public:
    explicit WSRegisterPathItem(WSRegisteredPath* path) : path(path) {}
    WSRegisteredPath* const path;
};

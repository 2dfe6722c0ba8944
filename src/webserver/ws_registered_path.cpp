/*
 * Stores one path registration for reuse. It copies the full and relative paths. For HTTP paths it
 * also works out whether embedded files lie below the path and normalises the static-file prefix.
 * It then encodes the path, the credentials and the dynamic-authentication flag into one
 * extended-header message. The destructor frees all four buffers; the prefix and the registration
 * stay null when they were never set.
 */
#include "webserver/ws_registered_path.h"

#include <cstdlib>
#include <cstring>

#include "runtime/assertion.h"
#include "webserver/extended_header.h"
#include "webserver/httpfile.h"

namespace {

// The prefix without surrounding blanks and slashes, "/" appended; null when nothing is left.
char* NormalisePrefix(char const* prefix)
{
    if (!prefix) return nullptr;
    while (*prefix == ' ' || *prefix == '/') prefix++;
    size_t length = strlen(prefix);
    while (length && (prefix[length - 1] == ' ' || prefix[length - 1] == '/')) length--;
    if (!length) return nullptr;
    // Two bytes beyond the trimmed length: the appended slash and the terminator.
    char* normal = static_cast<char*>(malloc(length + 2));
    ASSERT(normal, "WSRegisteredPath: out of memory");
    memcpy(normal, prefix, length);
    normal[length] = '/';
    normal[length + 1] = 0;
    return normal;
}

// Some embedded file lies below the path: for the web path itself any file,
// else one whose name begins with "<relative>/".
bool HasStaticFiles(char const* relative)
{
    if (!staticFilesRoot) return false;
    // An empty relative path is the app's web path itself, so any embedded file counts as below
    // it.
    if (!*relative) return true;
    size_t length = strlen(relative);
    // The key is "<relative>/", so that a sibling such as "apps/x" cannot match "app".
    char* key = static_cast<char*>(malloc(length + 2));
    ASSERT(key, "WSRegisteredPath: out of memory");
    memcpy(key, relative, length);
    key[length] = '/';
    key[length + 1] = 0;
    auto file = static_cast<httpfile*>(btree::btree_find_first_left(staticFilesRoot, key));
    // Only the first length+1 bytes are compared, so the found name must begin with "<relative>/"
    // exactly; a null result means no file.
    bool found = file && strncmp(file->name, key, length + 1) == 0;
    free(key);
    return found;
}

}  // namespace

WSRegisteredPath::WSRegisteredPath(UWebserverPlugin* user, wsp_path_type_t type, char const* fullPath,
                                   char const* relative, char const* authUser, char const* authPassword,
                                   bool dynamicAuthentication, char const* staticFilePrefix)
    : user(user),
      type(type),
      path(strdup(fullPath)),
      relative(strdup(relative)),
      dynamicAuthentication(dynamicAuthentication)
{
    // The strdup copies are the only allocations here that can fail before the header is built.
    ASSERT(path && this->relative, "WSRegisteredPath: out of memory");
    if (type == WSP_PATH_TYPE_HTTP) {
        staticFiles = HasStaticFiles(relative);
        this->staticFilePrefix = NormalisePrefix(staticFilePrefix);
    }
    ExtendedHeader header;
    header.SetString(DDT_PATH_TO_REGISTER, path);
    header.SetString(DDT_AUTH_USER, authUser);
    header.SetString(DDT_AUTH_PASSWORD, authPassword);
    if (dynamicAuthentication) header.SetFlag(DDT_DYNAMIC_AUTHENTICATION);
    // Too large for one message: registration stays null and registrationSize 0, which marks the
    // path as refused.
    if (header.Size() > WS_MAX_DATA_SIZE) return;  // left without registration: refused
    registrationSize = header.Size();
    registration = static_cast<unsigned char*>(malloc(registrationSize));
    ASSERT(registration, "WSRegisteredPath: out of memory");
    header.Encode(registration);
}

WSRegisteredPath::~WSRegisteredPath()
{
    free(path);
    free(relative);
    free(staticFilePrefix);
    free(registration);
}

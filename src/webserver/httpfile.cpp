#include "webserver/httpfile.h"

#include "runtime/debug.h"
#include "util/str.h"
#include "webserver/file_types.h"

// Constant-initialised, so files registered by static objects of any
// translation unit find it ready.
btree* staticFilesRoot = nullptr;

namespace {

// Registration runs during static initialisation, possibly before the
// process log's own initialiser.
IDebug* Log()
{
    return debug ? debug : IDebug::Create();
}

wsr_type_t TypeOf(char const* name)
{
    wsr_type_t type = FileTypeOfName(name);
    if (type != WSP_RESPONSE_NO_TYPE) return type;
    Log()->printf("WARNING: Unkown file type for static file %s - using text", name);
    return WSP_RESPONSE_TEXT;
}

// Byte-wise, with the key ending at its NUL or at "?".
int CompareKey(char const* key, char const* name)
{
    for (;; key++, name++) {
        unsigned char k = *key == '?' ? 0 : (unsigned char)*key;
        unsigned char n = (unsigned char)*name;
        if (k != n || !k) return int(k) - int(n);
    }
}

}  // namespace

httpfile::httpfile(char const* name, unsigned char const* content, unsigned length, unsigned flags, char const* etag)
    : gzip((flags & HTTPFILE_GZIP) != 0), name(name), content(content), length(length), type(TypeOf(name))
{
    str::to_str(etag, this->etag, sizeof(this->etag));
    if (httpfile* older = find(name)) {
        Log()->printf("WARNING: HTTPFile::HTTPFile(): re-registering \"%s\"", name);
        staticFilesRoot = btree::btree_get(staticFilesRoot, older);
    }
    staticFilesRoot = btree::btree_put(staticFilesRoot, this);
}

httpfile::~httpfile()
{
    // A file that was replaced by a later registration is no longer in the tree.
    if (find(name) == this) staticFilesRoot = btree::btree_get(staticFilesRoot, this);
}

httpfile* httpfile::find(char const* key)
{
    return key ? static_cast<httpfile*>(btree::btree_find(staticFilesRoot, key)) : nullptr;
}

int httpfile::btree_compare(void* key)
{
    return CompareKey(static_cast<char const*>(key), name);
}

int httpfile::btree_compare(btree* other)
{
    return CompareKey(static_cast<httpfile*>(other)->name, name);
}

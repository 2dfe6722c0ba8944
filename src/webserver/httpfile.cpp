#include "webserver/httpfile.h"

#include <cstring>

#include "runtime/debug.h"

btree* staticFilesRoot = nullptr;

namespace {

struct Suffix {
    char const* extension;
    wsr_type_t type;
};

Suffix const suffixes[] = {
    {"html", WSP_RESPONSE_HTML},
    {"htm", WSP_RESPONSE_HTML},
    {"css", WSP_RESPONSE_CSS},
    {"xml", WSP_RESPONSE_XML},
    {"xsl", WSP_RESPONSE_XML},
    {"soap", WSP_RESPONSE_XML},
    {"js", WSP_RESPONSE_JAVASCRIPT},
    {"json", WSP_RESPONSE_JSON},
    {"ico", WSP_RESPONSE_ICON},
    {"bin", WSP_RESPONSE_BINARY},
    {"jar", WSP_RESPONSE_JAVA},
    {"png", WSP_RESPONSE_PNG},
    {"gif", WSP_RESPONSE_GIF},
    {"bmp", WSP_RESPONSE_BMP},
    {"pdf", WSP_RESPONSE_PDF},
    {"wav", WSP_RESPONSE_WAV},
    {"ogg", WSP_RESPONSE_OGG},
    {"mp3", WSP_RESPONSE_MP3},
    {"txt", WSP_RESPONSE_TEXT},
    {"svg", WSP_RESPONSE_SVG},
    {"ttf", WSP_RESPONSE_TTF},
    {"eot", WSP_RESPONSE_EOT},
    {"woff", WSP_RESPONSE_WOFF},
    {"woff2", WSP_RESPONSE_WOFF},
    {"g711a", WSP_RESPONSE_G711},
    {"g711u", WSP_RESPONSE_G711},
    {"g722", WSP_RESPONSE_G722},
    {"g729", WSP_RESPONSE_G729},
    {"jpeg", WSP_RESPONSE_JPEG},
    {"mp4", WSP_RESPONSE_MP4},
    {"webm", WSP_RESPONSE_WEBM},
    {"pem", WSP_RESPONSE_PEM},
    {"mobileconfig", WSP_RESPONSE_MOBILECONFIG},
    {"appcache", WSP_RESPONSE_CACHE_MANIFEST},
    {"opus-nb", WSP_RESPONSE_OPUS},
    {"opus-wb", WSP_RESPONSE_OPUS},
};

// The type of the text after the name's last ".".
wsr_type_t TypeOf(char const* name)
{
    char const* dot = strrchr(name, '.');
    if (dot) {
        for (Suffix const& suffix : suffixes)
            if (strcmp(dot + 1, suffix.extension) == 0) return suffix.type;
    }
    debug->printf("WARNING: Unkown file type for static file %s - using text", name);
    return WSP_RESPONSE_TEXT;
}

// Byte-wise order of names; a key ends at its NUL or at its first "?".
int Compare(char const* key, char const* name)
{
    for (;; key++, name++) {
        unsigned char k = *key == '?' ? 0 : (unsigned char)*key;
        unsigned char n = (unsigned char)*name;
        if (k != n) return k < n ? -1 : 1;
        if (!k) return 0;
    }
}

}  // namespace

httpfile::httpfile(char const* name, unsigned char const* content, unsigned length, unsigned flags, char const* etag)
    : gzip(flags & HTTPFILE_GZIP), name(name), etag(), content(content), length(length), type(TypeOf(name))
{
    strncpy(this->etag, etag ? etag : "", sizeof(this->etag) - 1);
    if (btree* old = btree::btree_find(staticFilesRoot, name)) {
        debug->printf("WARNING: HTTPFile::HTTPFile(): re-registering \"%s\"", name);
        staticFilesRoot = btree::btree_get(staticFilesRoot, old);
    }
    staticFilesRoot = btree::btree_put(staticFilesRoot, this);
}

httpfile::~httpfile()
{
    // A file replaced by a later registration is no longer in the tree.
    if (btree::btree_find(staticFilesRoot, name) == this) staticFilesRoot = btree::btree_get(staticFilesRoot, this);
}

httpfile* httpfile::find(char const* key) { return static_cast<httpfile*>(btree::btree_find(staticFilesRoot, key)); }

int httpfile::btree_compare(void* key) { return Compare(static_cast<char const*>(key), name); }

int httpfile::btree_compare(btree* other) { return Compare(static_cast<httpfile*>(other)->name, name); }

#include "webserver/file_types.h"

#include <cstring>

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

}  // namespace

wsr_type_t FileTypeOfName(char const* name)
{
    char const* dot = name ? strrchr(name, '.') : nullptr;
    if (!dot) return WSP_RESPONSE_NO_TYPE;
    for (Suffix const& suffix : suffixes)
        if (!strcmp(dot + 1, suffix.extension)) return suffix.type;
    return WSP_RESPONSE_NO_TYPE;
}

#pragma once
// The kind of content a response carries, as the web server link sends it in
// its transfer information; the web server turns it into a Content-Type. The
// values are part of the link's wire format and must not change.

enum wsr_type_t {
    // Answers the web server makes itself instead of sending content.
    WSP_INT_UNDEFINED = 0,
    WSP_INT_REDIRECT = 1,
    WSP_INT_UNCHANGED = 2,

    WSP_RESPONSE_NO_TYPE = 256,
    WSP_RESPONSE_BINARY = 257,
    WSP_RESPONSE_JAVA = 258,
    WSP_RESPONSE_WAV = 259,
    WSP_RESPONSE_OGG = 260,
    WSP_RESPONSE_MP3 = 261,
    WSP_RESPONSE_GIF = 262,
    WSP_RESPONSE_PNG = 263,
    WSP_RESPONSE_BMP = 264,
    WSP_RESPONSE_ICON = 265,
    WSP_RESPONSE_TTF = 266,
    WSP_RESPONSE_EOT = 267,
    WSP_RESPONSE_PDF = 268,
    WSP_RESPONSE_TEXT = 269,
    WSP_RESPONSE_XML = 270,
    WSP_RESPONSE_CSS = 271,
    WSP_RESPONSE_JAVASCRIPT = 272,
    WSP_RESPONSE_JSON = 273,
    WSP_RESPONSE_HTML = 274,
    WSP_RESPONSE_SVG = 275,
    WSP_RESPONSE_WOFF = 276,
    WSP_RESPONSE_G711 = 277,
    WSP_RESPONSE_G722 = 278,
    WSP_RESPONSE_G729 = 279,
    WSP_RESPONSE_JPEG = 280,
    WSP_RESPONSE_MP4 = 281,
    WSP_RESPONSE_WEBM = 282,
    WSP_RESPONSE_PEM = 283,
    WSP_RESPONSE_MOBILECONFIG = 284,
    WSP_RESPONSE_CACHE_MANIFEST = 285,
    WSP_RESPONSE_OPUS = 286,
};

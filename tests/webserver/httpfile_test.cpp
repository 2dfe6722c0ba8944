// httpfile registration and lookup in staticFilesRoot, and the extension
// table. This program links no embedded files, so the tree holds only what a
// test registers.

#include "webserver/httpfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/capture_debug.h"
#include "webserver/file_types.h"

namespace {

// The shared content of every test file; script.content must equal this address, so registration
// keeps the pointer rather than a copy.
unsigned char const bytes[] = {1, 2, 3};
// Thirty-two characters, the length an etag is cut to; LongTagIsCutToMd5Length compares against
// this exact value.
char const* const tag = "0123456789abcdef0123456789abcdef";

TEST(HttpFile, RegistersAndLeavesTheTree)
{
    // The tree must start empty, because the program embeds no files; a test that leaked a
    // registration would make this fail for the next one.
    ASSERT_EQ(nullptr, staticFilesRoot);
    {
        httpfile page("start.htm", bytes, sizeof(bytes), 0, tag);
        // Length 2 of the 3 bytes: the length is stored as given, and gzip comes from the
        // HTTPFILE_GZIP flag.
        httpfile script("web/lib/a.js", bytes, 2, HTTPFILE_GZIP, tag);
        EXPECT_EQ(&page, httpfile::find("start.htm"));
        EXPECT_EQ(&script, httpfile::find("web/lib/a.js"));
        EXPECT_FALSE(page.gzip);
        EXPECT_TRUE(script.gzip);
        EXPECT_EQ(2u, script.length);
        EXPECT_EQ(bytes, script.content);
        EXPECT_STREQ(tag, page.etag);
        EXPECT_EQ(WSP_RESPONSE_HTML, page.type);
        EXPECT_EQ(WSP_RESPONSE_JAVASCRIPT, script.type);
    }
    // Both destructors unregistered their files, so the root is null again.
    EXPECT_EQ(nullptr, staticFilesRoot);
}

TEST(HttpFile, LookupStopsAtTheQuery)
{
    httpfile page("quenlix-topic.htm", bytes, sizeof(bytes), 0, tag);
    // This name extends the first one by a single character, so a lookup must match the whole name
    // and not a prefix.
    httpfile other("quenlix-topic.htmx", bytes, sizeof(bytes), 0, tag);
    struct {
        char const* key;
        httpfile* found;
    } const cases[] = {
        {"quenlix-topic.htm", &page},
        {"quenlix-topic.htm?v=1&x=y", &page},
        {"quenlix-topic.htm?", &page},
        {"quenlix-topic.htmx?quenlix-topic.htm", &other},
        {"quenlix-topic.ht", nullptr},
        {"quenlix-topic.htm/", nullptr},
        {"/quenlix-topic.htm", nullptr},
        {"Quenlix-topic.htm", nullptr},
        {"", nullptr},
        {"?", nullptr},
        {nullptr, nullptr},
    };
    // Only the part before the first '?' is compared, and it must equal a registered name byte for
    // byte; a shorter name, a leading or trailing slash, a change of case, an empty key, "?" and
    // null all find nothing.
    for (auto const& c : cases) EXPECT_EQ(c.found, httpfile::find(c.key)) << (c.key ? c.key : "null");
}

// Names order byte-wise, so a walk from the smallest gives them sorted.
TEST(HttpFile, TreeIsOrderedByteWise)
{
    // The names mix case, share prefixes, contain a slash and, in one, start with byte 0xC3;
    // byte-wise order puts "B" before "a" and that byte after every ASCII one.
    char const* const names[] = {"b.js", "a.js", "\xc3\xa4.js", "B.js", "a.jss", "web/a.js"};
    std::vector<std::unique_ptr<httpfile>> files;
    // unique_ptr unregisters every file at the end of the test, so the tree is empty again for the
    // next one.
    for (char const* name : names) files.emplace_back(new httpfile(name, bytes, 1, 0, tag));
    std::string walked;
    // The walk starts at the smallest name and then asks for the one after the current name, until
    // none is left.
    for (btree* node = btree::btree_find_first_left(staticFilesRoot, nullptr); node;
         node = btree::btree_find_next_left(staticFilesRoot, static_cast<httpfile*>(node)->name))
        walked += std::string(static_cast<httpfile*>(node)->name) + " ";
    EXPECT_EQ("B.js a.js a.jss b.js web/a.js \xc3\xa4.js ", walked);
}

TEST(HttpFile, ReRegisteringReplacesWithAWarning)
{
    CaptureDebug log;
    unsigned char const newer[] = {9, 9};
    std::unique_ptr<httpfile> first(new httpfile("page.htm", bytes, sizeof(bytes), 0, tag));
    // The same name again: the second constructor replaces the first file in the tree and logs a
    // warning.
    std::unique_ptr<httpfile> second(new httpfile("page.htm", newer, sizeof(newer), 0, tag));
    EXPECT_TRUE(log.Contains("WARNING: HTTPFile::HTTPFile(): re-registering \"page.htm\""));
    EXPECT_EQ(second.get(), httpfile::find("page.htm"));
    // The replaced file leaves nothing behind and takes nothing with it.
    first.reset();
    // Destroying the replaced file must not remove the newer entry of the same name.
    EXPECT_EQ(second.get(), httpfile::find("page.htm"));
    second.reset();
    EXPECT_EQ(nullptr, httpfile::find("page.htm"));
    EXPECT_EQ(nullptr, staticFilesRoot);
}

TEST(HttpFile, UnknownTypeIsTextWithAWarning)
{
    CaptureDebug log;
    // Neither name ends in an extension from the table, so both fall back to text, each with its
    // own warning.
    httpfile readme("README", bytes, 1, 0, tag);
    httpfile archive("files.tar", bytes, 1, 0, tag);
    EXPECT_EQ(WSP_RESPONSE_TEXT, readme.type);
    EXPECT_EQ(WSP_RESPONSE_TEXT, archive.type);
    EXPECT_TRUE(log.Contains("WARNING: Unkown file type for static file README - using text"));
    EXPECT_TRUE(log.Contains("WARNING: Unkown file type for static file files.tar - using text"));
}

TEST(HttpFile, LongTagIsCutToMd5Length)
{
    // Five characters over tag's 32; the stored etag keeps only the first 32.
    httpfile page("page.htm", bytes, 1, 0, "0123456789abcdef0123456789abcdefEXTRA");
    EXPECT_STREQ(tag, page.etag);
}

TEST(FileTypes, EveryExtensionOfTheTable)
{
    struct {
        char const* name;
        wsr_type_t type;
    } const cases[] = {
        {"a.html", WSP_RESPONSE_HTML}, {"a.htm", WSP_RESPONSE_HTML}, {"a.css", WSP_RESPONSE_CSS},
        {"a.xml", WSP_RESPONSE_XML}, {"a.xsl", WSP_RESPONSE_XML}, {"a.soap", WSP_RESPONSE_XML},
        {"a.js", WSP_RESPONSE_JAVASCRIPT}, {"a.json", WSP_RESPONSE_JSON}, {"a.ico", WSP_RESPONSE_ICON},
        {"a.bin", WSP_RESPONSE_BINARY}, {"a.jar", WSP_RESPONSE_JAVA}, {"a.png", WSP_RESPONSE_PNG},
        {"a.gif", WSP_RESPONSE_GIF}, {"a.bmp", WSP_RESPONSE_BMP}, {"a.pdf", WSP_RESPONSE_PDF},
        {"a.wav", WSP_RESPONSE_WAV}, {"a.ogg", WSP_RESPONSE_OGG}, {"a.mp3", WSP_RESPONSE_MP3},
        {"a.txt", WSP_RESPONSE_TEXT}, {"a.svg", WSP_RESPONSE_SVG}, {"a.ttf", WSP_RESPONSE_TTF},
        {"a.eot", WSP_RESPONSE_EOT}, {"a.woff", WSP_RESPONSE_WOFF}, {"a.woff2", WSP_RESPONSE_WOFF},
        {"a.g711a", WSP_RESPONSE_G711}, {"a.g711u", WSP_RESPONSE_G711}, {"a.g722", WSP_RESPONSE_G722},
        {"a.g729", WSP_RESPONSE_G729}, {"a.jpeg", WSP_RESPONSE_JPEG}, {"a.mp4", WSP_RESPONSE_MP4},
        {"a.webm", WSP_RESPONSE_WEBM}, {"a.pem", WSP_RESPONSE_PEM},
        {"a.mobileconfig", WSP_RESPONSE_MOBILECONFIG}, {"a.appcache", WSP_RESPONSE_CACHE_MANIFEST},
        {"a.opus-nb", WSP_RESPONSE_OPUS}, {"a.opus-wb", WSP_RESPONSE_OPUS},
        // the last "." counts, and the match is exact
        {"web/x.min.js", WSP_RESPONSE_JAVASCRIPT}, {"a.js.map", WSP_RESPONSE_NO_TYPE},
        {"web.dir/readme", WSP_RESPONSE_NO_TYPE}, {".htm", WSP_RESPONSE_HTML}, {"a.HTM", WSP_RESPONSE_NO_TYPE},
        {"a.jpg", WSP_RESPONSE_NO_TYPE}, {"a.", WSP_RESPONSE_NO_TYPE}, {"readme", WSP_RESPONSE_NO_TYPE},
        {"", WSP_RESPONSE_NO_TYPE}, {nullptr, WSP_RESPONSE_NO_TYPE},
    };
    // The rows after the table show that only the text after the last '.' counts, that matching is
    // case-sensitive, that a dot in a directory name gives no type, and that empty and null names
    // give none.
    for (auto const& c : cases) EXPECT_EQ(c.type, FileTypeOfName(c.name)) << (c.name ? c.name : "null");
}

}  // namespace

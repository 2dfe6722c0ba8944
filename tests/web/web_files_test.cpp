// The client files as the build embedded them: every file the manifest names
// is registered, each entity tag is the MD5 of the stored bytes, gzip content
// decompresses to the file in src/web, and the start pages carry the manifest
// of all files in front of their text. The digests and the decompression are
// checked with the system's md5sum and gzip, independently of the build.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/json_io.h"
#include "webserver/file_types.h"
#include "webserver/httpfile.h"

namespace {

// The pages StartPagesBeginWithTheManifestOfAllFiles expects to open with the manifest comment;
// StoredBytesAreTheSourceFiles takes its reference manifest from the first of them.
char const* const startPages[] = {"quenlix-topic.htm", "quenlix-topic~readonly.htm", "quenlix-discussion.htm"};

// Reads in binary so no line ends are translated; a missing file gives an empty string, which the
// caller rejects.
std::string ReadFile(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Copies exactly length bytes from content, so NUL bytes inside gzip data are kept and no
// terminator is needed.
std::string Content(httpfile const* file)
{
    return std::string(reinterpret_cast<char const*>(file->content), file->length);
}

// Collects nodes by starting at btree_find_first_left and asking for the one after the current
// file's name until null comes back; the casts rely on every node in staticFilesRoot being an
// httpfile.
std::vector<httpfile*> RegisteredFiles()
{
    std::vector<httpfile*> files;
    for (btree* node = btree::btree_find_first_left(staticFilesRoot, nullptr); node;
         node = btree::btree_find_next_left(staticFilesRoot, static_cast<httpfile*>(node)->name))
        files.push_back(static_cast<httpfile*>(node));
    return files;
}

class WebFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The source tree is located through the environment; without it the test stops before
        // comparing any file.
        char const* source = getenv("MESSAGES_SOURCE_DIR");
        ASSERT_NE(nullptr, source) << "MESSAGES_SOURCE_DIR is not set (run through ctest)";
        sources = std::string(source) + "/src/web/";
        // mkdtemp replaces the six X characters in place, so the array must be writable, and
        // afterwards it holds the created directory's name.
        char pattern[] = "/tmp/web_files_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        files = RegisteredFiles();
        // With no registered files every loop below would pass without checking anything.
        ASSERT_FALSE(files.empty());
    }

    void TearDown() override
    {
        // Run writes only the one file "stored", so removing it leaves the directory empty for
        // rmdir.
        unlink((folder + "/stored").c_str());
        rmdir(folder.c_str());
    }

    // The output of `command` run on the file's stored bytes.
    std::string Run(char const* command, httpfile const* file)
    {
        // Every call overwrites the same scratch file, which keeps the clean-up to a single
        // unlink.
        std::string path = folder + "/stored";
        // The temporary stream is destroyed at the end of this statement, flushing the bytes
        // before the command reads them.
        std::ofstream(path, std::ios::binary) << Content(file);
        FILE* pipe = popen((std::string(command) + " '" + path + "'").c_str(), "r");
        std::string output;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
        // A nonzero exit status fails the check for this file, but whatever output arrived is
        // still returned.
        EXPECT_EQ(0, pclose(pipe)) << command << " " << file->name;
        return output;
    }

    std::string sources;
    std::string folder;
    std::vector<httpfile*> files;
};

TEST_F(WebFiles, EntityTagsAreTheMd5OfTheStoredBytes)
{
    for (httpfile const* file : files) {
        // md5sum prints the 32 hex digits first and then the file name, so only the first 32
        // characters are kept.
        std::string md5 = Run("md5sum", file).substr(0, 32);
        EXPECT_EQ(md5, file->etag) << file->name;
        // strspn counts the leading lowercase hex digits, so together with the comparison above an
        // uppercase tag fails.
        EXPECT_EQ(32u, strspn(file->etag, "0123456789abcdef")) << file->name;
    }
}

TEST_F(WebFiles, StoredBytesAreTheSourceFiles)
{
    std::string manifest;
    httpfile const* first = httpfile::find(startPages[0]);
    ASSERT_NE(nullptr, first);
    // Keeps everything up to and including the "-->\n" that closes the comment; if "-->" begins at
    // index 500, the manifest is the first 504 bytes.
    manifest = Content(first).substr(0, Content(first).find("-->\n") + 4);
    for (httpfile const* file : files) {
        std::string original = ReadFile(sources + file->name);
        ASSERT_FALSE(original.empty()) << file->name;
        // Gzip files are checked by their magic bytes and by decompressing with the system gzip,
        // since the stored bytes differ from the source.
        if (file->gzip) {
            EXPECT_EQ("\x1f\x8b", Content(file).substr(0, 2)) << file->name;
            EXPECT_EQ(original, Run("gzip -dc", file)) << file->name;
        }
        else if (Content(file).compare(0, 21, "<!-- quenlix.manifest") == 0) {
            EXPECT_EQ(manifest + original, Content(file)) << file->name;
        }
        else {
            EXPECT_EQ(original, Content(file)) << file->name;
        }
        // The stored type must equal what FileTypeOfName derives from the name, and that type must
        // not be WSP_RESPONSE_NO_TYPE.
        EXPECT_EQ(FileTypeOfName(file->name), file->type) << file->name;
        EXPECT_NE(WSP_RESPONSE_NO_TYPE, FileTypeOfName(file->name)) << file->name;
    }
}

TEST_F(WebFiles, StartPagesBeginWithTheManifestOfAllFiles)
{
    std::string first;
    for (char const* name : startPages) {
        httpfile const* page = httpfile::find(name);
        ASSERT_NE(nullptr, page) << name;
        EXPECT_FALSE(page->gzip);
        EXPECT_EQ(WSP_RESPONSE_HTML, page->type);
        std::string content = Content(page);
        ASSERT_EQ(0u, content.find("<!-- quenlix.manifest")) << name;
        // The first "-->" closes the manifest, and the doctype must start four bytes later: "-->"
        // at 300 puts "<!DOCTYPE html>" at 304.
        size_t end = content.find("-->");
        ASSERT_NE(std::string::npos, end) << name;
        EXPECT_EQ(end + 4, content.find("<!DOCTYPE html>")) << name;
        std::string manifest = content.substr(0, end);
        // The first page's manifest becomes the reference, and every page must match it.
        if (first.empty()) first = manifest;
        EXPECT_EQ(first, manifest) << name;
    }

    // The text after the opening marker is decoded as JSON through a char pointer into this local
    // copy.
    std::string json = first.substr(strlen("<!-- quenlix.manifest"));
    json_io reader(&json[0]);
    ASSERT_TRUE(reader.decode());
    unsigned short list = reader.get_array(json_io::NONE, "files");
    ASSERT_NE(json_io::NONE, list);
    std::map<std::string, unsigned> listed;
    unsigned short last = json_io::NONE;
    while (char const* entry = reader.get_string(list, last)) listed[entry]++;
    // Entries are counted, so the map size compares distinct entries with the registered files
    // while a duplicate shows up below as a count of 2.
    EXPECT_EQ(files.size(), listed.size());
    for (httpfile const* file : files) {
        // A gzip-stored file is listed with "|gzip" appended to its name.
        std::string entry = std::string(file->name) + (file->gzip ? "|gzip" : "");
        EXPECT_EQ(1u, listed[entry]) << entry;
    }
}

// A few files of each kind, so that the machinery is exercised end to end.
TEST_F(WebFiles, EveryKindIsPresent)
{
    // Tallies gzip and plain files and the files whose name contains '/'.
    unsigned gzip = 0;
    unsigned plain = 0;
    unsigned below = 0;
    for (httpfile const* file : files) {
        (file->gzip ? gzip : plain)++;
        below += strchr(file->name, '/') != nullptr;
    }
    EXPECT_GT(gzip, 0u);
    // More than three plain files means at least one beyond the three start pages, which
    // StartPagesBeginWithTheManifestOfAllFiles requires to be plain.
    EXPECT_GT(plain, 3u);
    EXPECT_GT(below, 0u);
}

}  // namespace

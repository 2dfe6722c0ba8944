// The build step's tool on files of the test's own: what it writes for each
// kind of file, and the inputs it refuses (writing nothing).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class EmbedWebFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/embed_web_files_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        Write("page.htm", "<!DOCTYPE html>\n");
        Write("empty.txt", "");
        Write("packed.gz", std::string("\x1f\x8b\x08\x00", 4));
    }

    void TearDown() override
    {
        for (char const* name : {"page.htm", "empty.txt", "packed.gz", "out.cpp"}) unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }

    void Write(char const* name, std::string const& bytes)
    {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }

    // Runs the tool (through the shell) writing out.cpp; true when it succeeded.
    bool Embed(std::string const& arguments)
    {
        unlink((folder + "/out.cpp").c_str());
        std::string command = std::string(EMBED_WEB_FILES) + " " + folder + "/out.cpp " + arguments + " 2>/dev/null";
        int status = system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string Output()
    {
        std::ifstream file(folder + "/out.cpp", std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    bool OutputExists()
    {
        struct stat st;
        return stat((folder + "/out.cpp").c_str(), &st) == 0;
    }

    std::string In(char const* name) { return folder + "/" + name; }

    std::string folder;
};

TEST_F(EmbedWebFiles, WritesOneRegistrationPerFile)
{
    ASSERT_TRUE(Embed("START a.htm " + In("page.htm") + " PLAIN web/x/empty.txt " + In("empty.txt") +
                      " GZIP b.css " + In("packed.gz")));
    std::string out = Output();
    std::string manifest = "<!-- quenlix.manifest\n{\"files\":[\"a.htm\",\"web/x/empty.txt\",\"b.css|gzip\"]}\n-->\n";
    unsigned length = unsigned(manifest.size() + strlen("<!DOCTYPE html>\n"));
    EXPECT_NE(std::string::npos, out.find("#include \"webserver/httpfile.h\""));
    EXPECT_NE(std::string::npos, out.find("httpfile file0(\"a.htm\", content0, " + std::to_string(length) + "u, 0, \""));
    // "<!--" as bytes, then the empty file with its one unused byte
    EXPECT_NE(std::string::npos, out.find("content0[" + std::to_string(length) + "] = {\n    60,33,45,45,"));
    EXPECT_NE(std::string::npos, out.find("unsigned char const content1[1] = {\n};"));
    // MD5 of no bytes
    EXPECT_NE(std::string::npos,
              out.find("httpfile file1(\"web/x/empty.txt\", content1, 0u, 0, \"d41d8cd98f00b204e9800998ecf8427e\");"));
    EXPECT_NE(std::string::npos, out.find("httpfile file2(\"b.css\", content2, 4u, HTTPFILE_GZIP, \""));
}

TEST_F(EmbedWebFiles, RefusesInputItCannotEmbedSafely)
{
    std::string page = In("page.htm");
    std::string const refused[] = {
        "PLAIN a\"b.htm " + page,         // would break the strings it is written into
        "PLAIN a.htm?x " + page,          // could never be found
        "PLAIN /a.htm " + page,
        "PLAIN a//b.htm " + page,
        "PLAIN 'a-->.htm' " + page,
        "PLAIN '' " + page,
        "PLAIN a.htm " + page + " PLAIN a.htm " + page,  // twice
        "GZIP a.css " + page,             // not gzip data
        "PLAIN a.htm " + In("missing"),
        "COPY a.htm " + page,
        "PLAIN a.htm",
    };
    for (std::string const& arguments : refused) {
        EXPECT_FALSE(Embed(arguments)) << arguments;
        EXPECT_FALSE(OutputExists()) << arguments;
    }
}

}  // namespace

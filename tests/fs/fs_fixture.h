#pragma once
// What the file-system tests share: a temporary folder of their own, removed
// with everything in it after each test, and a log that records the lines and
// the hex-dumped bytes of the helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/instance_log.h"
#include "support/capture_debug.h"

class FsLog : public IInstanceLog {
public:
    FsLog() { logFlags = LOG_FILE_SYSTEM; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "fs"; }
};

class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/fs-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    // Never follows links, so targets outside the folder stay.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string Path(std::string const& name) const { return folder + "/" + name; }
    // A file in the folder with the given content; returns its path.
    std::string File(std::string const& name, std::string const& content = "") const
    {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    std::string Folder(std::string const& name) const
    {
        EXPECT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name;
        return Path(name);
    }
    std::string Link(std::string const& name, std::string const& target) const
    {
        EXPECT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
        return Path(name);
    }
    static std::string Content(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool Exists(std::string const& path)
    {
        struct stat status;
        return lstat(path.c_str(), &status) == 0;
    }

    CaptureDebug capture;
    FsLog log;
    std::string folder;
};

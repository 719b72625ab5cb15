// Bounded, non-blocking reads of regular files and whole-file atomic writes.
#include "platform/Files.h"

#include "support/FixtureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path &path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Names in the folder other than the given ones (a write must leave no temporary file behind).
std::vector<std::string> strayFiles(const fs::path &folder, const std::string &kept) {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename() != kept)
            out.push_back(entry.path().filename());
    return out;
}

} // namespace

TEST(FilesRead, WhatCountsAsARegularFile) {
    TempDir dir{"cv-files-"};
    writeFile(dir / "file", "hello");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    ASSERT_EQ(::mkfifo(dir.str("fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    struct Case {
        const char *name;
        Files::Links links;
        std::optional<std::string> expected;
    } cases[] = {
        {"file", Files::Links::DoNotFollow, "hello"},
        {"link", Files::Links::Follow, "hello"},
        {"link", Files::Links::DoNotFollow, std::nullopt},
        {"dangling", Files::Links::Follow, std::nullopt},
        {"missing", Files::Links::Follow, std::nullopt},
        {"fifo", Files::Links::Follow, std::nullopt}, // no writer: opening must not block
        {"folder", Files::Links::Follow, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Files::readRegular(dir.str(c.name), 1024, c.links), c.expected) << c.name;
        EXPECT_EQ(Files::readPrefix(dir.str(c.name), 1024, c.links), c.expected) << c.name;
    }
    EXPECT_EQ(Files::readRegular("/dev/zero", 1024, Files::Links::Follow), std::nullopt);
}

TEST(FilesRead, SizeLimit) {
    TempDir dir{"cv-files-"};
    writeFile(dir / "ten", "0123456789");
    writeFile(dir / "empty", "");
    EXPECT_EQ(Files::readRegular(dir.str("ten"), 10, Files::Links::Follow), "0123456789");
    EXPECT_EQ(Files::readRegular(dir.str("ten"), 9, Files::Links::Follow), std::nullopt);
    EXPECT_EQ(Files::readRegular(dir.str("empty"), 0, Files::Links::Follow), "");
    // A prefix is cut at the limit instead of refused.
    EXPECT_EQ(Files::readPrefix(dir.str("ten"), 4, Files::Links::Follow), "0123");
    EXPECT_EQ(Files::readPrefix(dir.str("ten"), 100, Files::Links::Follow), "0123456789");
    // Files the kernel reports with size 0 are read to their end.
    auto status = Files::readRegular("/proc/self/status", 1 << 20, Files::Links::Follow);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST(FilesWrite, ReplacesTheFileWholeWithItsMode) {
    TempDir dir{"cv-files-"};
    const fs::path path = dir / "settings.json";
    ASSERT_EQ(Files::writeAtomically(path, "first", 0600), std::nullopt);
    EXPECT_EQ(readFile(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);
    ASSERT_EQ(Files::writeAtomically(path, "second"), std::nullopt);
    EXPECT_EQ(readFile(path), "second");
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_TRUE(strayFiles(dir.path(), "settings.json").empty());
}

TEST(FilesWrite, ALinkAtThePathIsReplacedNotFollowed) {
    TempDir dir{"cv-files-"};
    writeFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "entry");
    ASSERT_EQ(Files::writeAtomically(dir / "entry", "new"), std::nullopt);
    EXPECT_EQ(readFile(dir / "target"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "entry"));
    EXPECT_EQ(readFile(dir / "entry"), "new");
}

TEST(FilesWrite, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    TempDir dir{"cv-files-"};
    // A folder at the path: the rename fails after the new file was written.
    fs::create_directory(dir / "taken");
    writeFile(dir / "taken" / "inside", "old");
    auto error = Files::writeAtomically(dir / "taken", "new");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text.rfind(dir.str("taken") + ": ", 0), 0u) << error->text;
    EXPECT_EQ(error->code, EISDIR);
    EXPECT_EQ(readFile(dir / "taken" / "inside"), "old");
    EXPECT_TRUE(strayFiles(dir.path(), "taken").empty());

    // No folder to write into.
    auto missing = Files::writeAtomically(dir / "missing" / "file", "x");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ENOENT);

    // A folder that cannot be written: the old file stays (root may write anywhere, so only as a user).
    if (::geteuid() != 0) {
        writeFile(dir / "locked" / "file", "old");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(Files::writeAtomically(dir / "locked" / "file", "new"));
        EXPECT_EQ(readFile(dir / "locked" / "file"), "old");
        fs::permissions(dir / "locked", fs::perms::owner_all);
    }
}

// The do-not-back-up mark.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/xattr.h>

#include "Utility/Category/NSFileManager+KQCategory.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

// The result is the attribute's exact bytes, cut to the length getxattr reports because the value
// carries no terminator. Any failure reads as nullopt, whether the attribute or the item is
// missing or the value is longer than the 8-byte buffer.
std::optional<std::string> mark(const fs::path& path) {
    char buffer[8];
    const ssize_t n = getxattr(path.c_str(), "user.com.apple.MobileBackup", buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

TEST(SkipBackup, MarksFilesAndDirectories) {
    kqtest::ScopedTempHome home;
    const fs::path dir = fs::path(home.path()) / "Library" / "db";
    fs::create_directories(dir);
    const fs::path file = dir / "chat.sqlite";
    // The temporary stream is closed at the end of this statement, so the file exists on disk
    // before the loop reaches it.
    std::ofstream(file) << "x";

    // The directory goes first, so the file's check for no mark also shows that marking a folder
    // leaves its contents unmarked.
    for (const fs::path& item : {dir, file}) {
        SCOPED_TRACE(item.string());
        EXPECT_FALSE(mark(item).has_value());
        EXPECT_TRUE(kqAddSkipBackupAttributeToItemAtPath(item.string()));
        EXPECT_EQ(mark(item), std::optional<std::string>(std::string(1, '\x01')));
        // Marking again keeps the one-byte value.
        EXPECT_TRUE(kqAddSkipBackupAttributeToItemAtPath(item.string()));
        EXPECT_EQ(mark(item), std::optional<std::string>(std::string(1, '\x01')));
    }
}

TEST(SkipBackup, FailsWithoutTheItem) {
    kqtest::ScopedTempHome home;
    EXPECT_FALSE(kqAddSkipBackupAttributeToItemAtPath((fs::path(home.path()) / "absent").string()));
    EXPECT_FALSE(kqAddSkipBackupAttributeToItemAtPath(""));
}

TEST(SkipBackup, FailsWhereTheFileSystemRefuses) {
    // /proc takes no user attributes.
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    EXPECT_FALSE(kqAddSkipBackupAttributeToItemAtPath("/proc/self/status"));
}

}  // namespace

/*
 * Marks an item as excluded from backup through one extended attribute, turning away an empty path
 * before the system call.
 */
#include "Utility/Category/NSFileManager+KQCategory.h"

#include <cstdint>

#include <sys/xattr.h>

bool kqAddSkipBackupAttributeToItemAtPath(const std::string& path) {
    if (path.empty()) return false;
    static constexpr std::uint8_t kMark = 1;
    return setxattr(path.c_str(), "user.com.apple.MobileBackup", &kMark, sizeof kMark, 0) == 0;
}

#pragma once
// The do-not-back-up mark on files and directories.
#include <string>

// Sets the user extended attribute "user.com.apple.MobileBackup" of the item (following a
// symbolic link) to the single byte 1. False when the item does not exist or the file
// system refuses the attribute.
bool kqAddSkipBackupAttributeToItemAtPath(const std::string& path);

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"

#include <filesystem>
#include <system_error>

#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/Category/NSFileManager+KQCategory.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UUID.h"

namespace fs = std::filesystem;

namespace {

// Makes sure a folder stands at the path: anything else there is removed first, a new folder
// is kept out of backups. False when that fails.
bool ensureDirectory(const std::string& path, bool skipBackup) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) {
        fs::remove_all(path, ec);
        if (ec) return false;
    }
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path, ec)) return false;
    if (skipBackup) kqAddSkipBackupAttributeToItemAtPath(path);
    return true;
}

}  // namespace

std::string DirectoryUtils::applicationLibraryDirectory() { return platform::Home::libraryPath(); }

std::string DirectoryUtils::databaseDirectory() {
    return KQModelJSON::appendingPathComponent(applicationLibraryDirectory(), "tessavoDB");
}

std::string DirectoryUtils::chatBufferDir() {
    const std::string path =
        KQModelJSON::appendingPathComponent(applicationLibraryDirectory(), "appdata/chatbuffer");
    if (!ensureDirectory(path, true)) KQLog("failed to get %s.", path.c_str());
    return path;
}

std::optional<std::string> DirectoryUtils::chatRootDir() {
    const std::string account = KQModelSignedInAccount();
    if (!KQModelJSON::isSafePathComponent(account)) return std::nullopt;
    const std::string path = KQModelJSON::appendingPathComponent(applicationLibraryDirectory(),
                                                                 "appdata/" + account + "/chat");
    if (!ensureDirectory(path, false)) {
        KQLog("failed to get %s.", path.c_str());
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> DirectoryUtils::chatDirForChatter(const std::string& chatter, std::uint64_t type) {
    if (type != 2 && type != 3 && type != 5 && type != 6) return std::nullopt;
    if (!KQModelJSON::isSafePathComponent(chatter)) {
        KQLog("refused chatter name as a folder: %s", chatter.c_str());
        return std::nullopt;
    }
    auto root = chatRootDir();
    if (!root) return std::nullopt;
    const std::string path = KQModelJSON::appendingPathComponent(*root, chatter + "/messages");
    if (!ensureDirectory(path, true)) {
        KQLog("failed to get %s.", path.c_str());
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> DirectoryUtils::chatImageDirForChatter(const std::string& chatter) {
    return chatDirForChatter(chatter, 2);
}
std::optional<std::string> DirectoryUtils::chatAudioDirForChatter(const std::string& chatter) {
    return chatDirForChatter(chatter, 5);
}
std::optional<std::string> DirectoryUtils::chatVideoDirForChatter(const std::string& chatter) {
    return chatDirForChatter(chatter, 3);
}
std::optional<std::string> DirectoryUtils::chatFileDirForChatter(const std::string& chatter) {
    return chatDirForChatter(chatter, 6);
}

std::string DirectoryUtils::generateTrimmedUUID() {
    std::string uuid = platform::makeUUIDString();
    std::string out;
    out.reserve(32);
    for (char c : uuid)
        if (c != '-') out.push_back(c);
    return out;
}

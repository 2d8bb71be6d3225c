/*
 * Builds the paths of the client's folders, makes some of them on disk, and produces unique or
 * time-based names and random numbers. Account and chatter names are checked as single path
 * components before they enter a path; folderUnder then tests where the path really leads and only
 * after that lets _createDir touch the disk. chatDirForChatter builds on chatRootDir, so a
 * chatter's folder needs a signed-in account first.
 */
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/Category/NSDate+KQCategory.h"
#include "Utility/Category/NSFileManager+KQCategory.h"
#include "Utility/utils/KQLog.h"
#include "platform/Clock.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UUID.h"

namespace fs = std::filesystem;

namespace {

// Makes sure a folder stands at the path: anything else there (a file, a symbolic link) is
// removed first, a new folder is kept out of backups. False when that fails.
bool _createDir(const std::string& path) {
    std::error_code ec;
    // Looks at the entry itself, not at what a link points to, so a link to a folder is not taken
    // for a folder and is removed below, its target left alone.
    const auto status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) {
        fs::remove_all(path, ec);
        if (ec) {
            KQLog("failed to remove %s: %s", path.c_str(), ec.message().c_str());
            return false;
        }
    }
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(fs::symlink_status(path, ec))) return false;
    // Reached only when no folder stood here before; one found above returns early and its backup
    // setting is left as it was.
    kqAddSkipBackupAttributeToItemAtPath(path);
    return true;
}

// Whether `path` resolves (following the links that exist so far) to a place below `root`.
bool resolvesUnder(const std::string& path, const std::string& root) {
    std::error_code ec;
    // Both paths are resolved the same way; weakly_canonical follows the part that exists and
    // normalizes the rest as text, so a folder not made yet can be tested too.
    const fs::path resolvedRoot = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // Compares whole components: for the root /a/lib the path /a/library/x differs at "lib" and is
    // refused, though its text starts alike. The root itself is refused as well, as no component
    // is left after it.
    const auto [rootEnd, pathAt] = std::mismatch(resolvedRoot.begin(), resolvedRoot.end(), resolved.begin(), resolved.end());
    return rootEnd == resolvedRoot.end() && pathAt != resolved.end();
}

// The folder at `path` below `root`, made when missing; nullopt when it would resolve outside
// the root or cannot be made (both logged).
std::optional<std::string> folderUnder(const std::string& path, const std::string& root) {
    // Has to come before _createDir, which could otherwise make or remove things behind a link
    // outside the root.
    if (!resolvesUnder(path, root)) {
        KQLog("refused %s: outside %s", path.c_str(), root.c_str());
        return std::nullopt;
    }
    if (!_createDir(path)) {
        KQLog("failed to get %s.", path.c_str());
        return std::nullopt;
    }
    return path;
}

long long currentMilliseconds() {
    // Rounds to the nearest millisecond: 1500.6 becomes 1501, 1500.4 becomes 1500.
    return static_cast<long long>(std::floor(kq_timeIntervalSince1970InMilliSecond() + 0.5));
}

}  // namespace

std::string DirectoryUtils::applicationHomeDirectory() { return platform::Home::root(); }

std::string DirectoryUtils::applicationDocumentsDirectory() { return platform::Home::documentsPath(); }

std::string DirectoryUtils::applicationTemporaryDirectory() { return platform::Home::tmpPath(); }

std::string DirectoryUtils::applicationLogDirectory() { return applicationLibraryDirectory(); }

std::string DirectoryUtils::applicationLibraryDirectory() { return platform::Home::libraryPath(); }

std::string DirectoryUtils::databaseDirectory() {
    return KQModelJSON::appendingPathComponent(applicationLibraryDirectory(), "tessavoDB");
}

std::string DirectoryUtils::chatBufferDir() {
    const std::string path =
        KQModelJSON::appendingPathComponent(applicationLibraryDirectory(), "appdata/chatbuffer");
    if (!_createDir(path)) KQLog("failed to get %s.", path.c_str());
    return path;
}

std::optional<std::string> DirectoryUtils::chatRootDir() {
    const std::string account = KQModelSignedInAccount();
    if (!KQModelJSON::isSafePathComponent(account)) return std::nullopt;
    const std::string library = applicationLibraryDirectory();
    return folderUnder(KQModelJSON::appendingPathComponent(library, "appdata/" + account + "/chat"), library);
}

std::optional<std::string> DirectoryUtils::chatDirForChatter(const std::string& chatter, std::uint64_t type) {
    if (type != 2 && type != 3 && type != 5 && type != 6) return std::nullopt;
    if (!KQModelJSON::isSafePathComponent(chatter)) {
        KQLog("refused chatter name as a folder: %s", chatter.c_str());
        return std::nullopt;
    }
    auto root = chatRootDir();
    if (!root) return std::nullopt;
    // Measured against the chat root, not Library, so a chatter folder linked to another account's
    // folder is refused.
    return folderUnder(KQModelJSON::appendingPathComponent(*root, chatter + "/messages"), *root);
}

std::optional<std::string> DirectoryUtils::chatImageDirForChatter(const std::string& chatter) {
    // The type only has to pass the check in chatDirForChatter; the image, audio, video and file
    // folders are the same one.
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

std::string DirectoryUtils::generateUUID() { return platform::makeUUIDString(); }

std::string DirectoryUtils::generateTrimmedUUID() {
    std::string uuid = platform::makeUUIDString();
    std::string out;
    // A UUID has 36 characters, four of them dashes.
    out.reserve(32);
    for (char c : uuid)
        if (c != '-') out.push_back(c);
    return out;
}

std::string DirectoryUtils::generateTimeBasedStringForString(const std::string& text) {
    return text + std::to_string(currentMilliseconds());
}

std::string DirectoryUtils::generateTimeBasedFileNameForUser(const std::string& user, const std::string& fileName) {
    return generateTimeBasedStringForString(user) + "." + KQModelJSON::pathExtension(fileName);
}

int DirectoryUtils::randomNumber() {
    std::srand(static_cast<unsigned>(platform::Clock::current()->secondsSince1970()));
    return std::rand();
}

std::int64_t DirectoryUtils::randomNumber(std::int64_t from, std::int64_t to) {
    if (to < from) return from;
    // One generator per thread, seeded once, so calls need no lock.
    static thread_local std::mt19937 generator{std::random_device{}()};
    const std::uint64_t span = static_cast<std::uint64_t>(to - from) + 1;
    const std::uint32_t value = static_cast<std::uint32_t>(generator());
    // For 5 to 8 the span is 4; a draw of 10 leaves 10 % 4 = 2, and the result is 7.
    return from + static_cast<std::int64_t>(span == 0 ? value : value % span);
}

/*
 * Brings bytes or existing files into the chat buffer directory under generated names and tracks
 * the path, display name and length. The file is put in place first and setLocalPath() called
 * after it; that method is virtual, so a subclass can refresh what it derives from the file at
 * that moment. Later reads go through localPath(), which re-roots the path at the current Library
 * directory. Only the path is guarded by the mutex, not the name or the length.
 */
#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/FileIO.h"

namespace fs = std::filesystem;

namespace {
// Guards every file object's stored path: the getter stores the re-rooted path back, and the
// same message body is read from the send queue and the screens at once.
std::mutex& pathMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

std::string KQChatFileInternal::generateName() {
    return KQModelJSON::appendingPathComponent(
        DirectoryUtils::chatBufferDir(),
        DirectoryUtils::generateTimeBasedStringForString(DirectoryUtils::generateTrimmedUUID() + "_"));
}

std::optional<std::string> KQChatFileInternal::adjustLocalPath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::string lower = *path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const std::string marker = "/library/";
    // Lowercasing byte by byte keeps the length, so a position in `lower` also fits the original,
    // whose case is kept. For "/old/Library/Caches/a" the marker is at 4, and 4 + 9 = 13 leaves
    // "Caches/a".
    const auto at = lower.rfind(marker);
    const std::string rest = at == std::string::npos ? *path : path->substr(at + marker.size());
    return KQModelJSON::appendingPathComponent(DirectoryUtils::applicationLibraryDirectory(), rest);
}

void KQChatFileInternal::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    displayName_ = displayName;
    const std::string path = generateName();
    if (!platform::writeFileAtomically(path, data, 0644)) {
        KQLog("failed to write %s.", path.c_str());
        // The new display name is already set, while the path and length stay as they were.
        return;
    }
    setLocalPath(path);
}

void KQChatFileInternal::initWithFile(const std::string& path, const std::optional<std::string>& displayName) {
    displayName_ = displayName;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    const std::string destination =
        KQModelJSON::appendingPathExtension(generateName(), KQModelJSON::pathExtension(path));
    // The folders are compared as text, so another spelling of the same folder leads to a copy. A
    // move takes the source file away; a copy leaves it.
    const bool sameDirectory = fs::path(path).parent_path().string() == fs::path(destination).parent_path().string();
    if (sameDirectory) {
        fs::rename(path, destination, ec);
    } else {
        fs::copy_file(path, destination, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        KQLog("file not found:%s", path.c_str());
        return;
    }
    setLocalPath(destination);
}

std::optional<std::string> KQChatFileInternal::localPath() const {
    std::lock_guard lock(pathMutex());
    if (!localPath_) return std::nullopt;
    // This const getter writes the member, so even plain reads need the lock.
    localPath_ = adjustLocalPath(localPath_);
    return localPath_;
}

std::optional<std::string> KQChatFileInternal::storedLocalPath() const {
    std::lock_guard lock(pathMutex());
    // Returned without re-rooting, so description() shows the stored path and does not change it.
    return localPath_;
}

void KQChatFileInternal::setLocalPath(const std::optional<std::string>& localPath) {
    {
        std::lock_guard lock(pathMutex());
        localPath_ = localPath;
    }
    // Called after the lock is released: updateFile() reads localPath(), which takes the same
    // non-recursive mutex and would deadlock inside the block above.
    updateFile();
}

std::int64_t KQChatFileInternal::lengthOfFile(const std::optional<std::string>&) const {
    auto path = localPath();
    if (!path) return 0;
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    // A file whose size cannot be read counts as 0 bytes.
    return ec ? 0 : std::int64_t(size);
}

bool KQChatFileInternal::updateFile() {
    auto path = localPath();
    std::error_code ec;
    if (path && fs::is_regular_file(*path, ec)) {
        fileLength_ = lengthOfFile(path);
        return true;
    }
    fileLength_ = 0;
    return false;
}

void KQChatFileInternal::renameAdoptedFile(const std::string& newPath, const char* what) {
    auto current = localPath();
    // Nothing to do without a path or when the file already has the wanted name.
    if (!current || *current == newPath) return;
    std::error_code ec;
    if (!fs::exists(*current, ec)) return;
    fs::rename(*current, newPath, ec);
    if (ec) {
        KQLog("can't move %s file from %s to %s, error:%s.", what, current->c_str(), newPath.c_str(),
              ec.message().c_str());
        return;
    }
    // Stored only after the move succeeded; on failure the object keeps the path where the file
    // still lies. The virtual call also refreshes the length and any subclass state.
    setLocalPath(newPath);
}

std::string KQChatFileInternal::description() const {
    return KQModelJSON::extendDescription(KQChatObjectInternal::description(), [this](platform::Value& o) {
        o["type"] = "KQChatFileInternal";
        if (displayName_) o["filename"] = *displayName_;
        if (auto stored = storedLocalPath()) o["local"] = *stored;
        o["file_length"] = fileLength_;
    });
}

#pragma once
// The file part of the file content objects: local path, display name and length.
#include <cstdint>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQChatObjectInternal.h"
#include "platform/Value.h"

class KQChatFileInternal : public KQChatObjectInternal {
public:
    KQChatFileInternal() = default;

    // Writes the bytes to a new file in the chat buffer directory.
    virtual void initWithData(const platform::Data& data, const std::optional<std::string>& displayName);
    // Copies (or, from inside the chat buffer directory, moves) the file to a new name there.
    virtual void initWithFile(const std::string& path, const std::optional<std::string>& displayName);

    // A new path in the chat buffer directory: 32 hex digits, "_", the time in milliseconds.
    static std::string generateName();
    // Re-roots a path at the current Library directory (after its last "/Library/", compared
    // without regard to case; a path without one is appended whole).
    static std::optional<std::string> adjustLocalPath(const std::optional<std::string>& path);

    std::optional<std::string> displayName() const { return displayName_; }
    void setDisplayName(const std::optional<std::string>& displayName) { displayName_ = displayName; }
    // The stored path re-rooted (and stored back).
    std::optional<std::string> localPath() const;
    // Stores the path, then updates the length from the file (0 when there is none).
    virtual void setLocalPath(const std::optional<std::string>& localPath);
    std::int64_t fileLength() const { return fileLength_; }
    void setFileLength(std::int64_t fileLength) { fileLength_ = fileLength; }

    // Size of the file at the local path as read back (the argument is not used).
    std::int64_t lengthOfFile(const std::optional<std::string>& path) const;
    // Whether a file exists at the local path; sets the length.
    bool updateFile();

    std::string description() const override;

protected:
    // Moves the adopted file to `newPath` (voice and video bytes get their own extension);
    // logs with `what` ("audio", "video") when the move fails.
    void renameAdoptedFile(const std::string& newPath, const char* what);
    std::optional<std::string> storedLocalPath() const;

private:
    mutable std::optional<std::string> localPath_;
    std::optional<std::string> displayName_;
    std::int64_t fileLength_ = 0;
};

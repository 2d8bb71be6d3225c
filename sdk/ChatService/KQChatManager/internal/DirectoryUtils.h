#pragma once
// Folders of the client's files: the database folder, the chat buffer where new attachment
// files are made and the per-chatter folders of received attachments under the signed-in
// account's chat root.
#include <cstdint>
#include <optional>
#include <string>

class DirectoryUtils {
public:
    // The Library folder of the app's current home.
    static std::string applicationLibraryDirectory();
    // Library/tessavoDB: the account databases, the settings file and the host-list cache.
    // The path only; whoever needs the folder makes it.
    static std::string databaseDirectory();
    // Library/appdata/chatbuffer, made when missing (something else at that path is removed
    // first; a new folder is kept out of backups). The path is returned even when making it
    // failed (logged).
    static std::string chatBufferDir();
    // Library/appdata/<account>/chat for the signed-in account, made when missing; nullopt
    // when nobody is signed in or the account name cannot be a folder name.
    static std::optional<std::string> chatRootDir();
    // <chat root>/<chatter>/messages for body types 2, 3, 5 and 6 (one folder for all four),
    // made when missing; nullopt for other types, and for a chatter that is not a safe
    // folder name ("", ".", "..", "/" or NUL inside).
    static std::optional<std::string> chatDirForChatter(const std::string& chatter, std::uint64_t type);
    static std::optional<std::string> chatImageDirForChatter(const std::string& chatter);
    static std::optional<std::string> chatAudioDirForChatter(const std::string& chatter);
    static std::optional<std::string> chatVideoDirForChatter(const std::string& chatter);
    static std::optional<std::string> chatFileDirForChatter(const std::string& chatter);
    // A new UUID without its dashes: 32 hexadecimal digits.
    static std::string generateTrimmedUUID();
};

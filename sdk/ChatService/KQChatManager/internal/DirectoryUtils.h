#pragma once
// Folders of the client's files: the database folder, the chat buffer where new attachment
// files are made and the per-chatter folders of attachments under the signed-in account's
// chat root; time-based names and random numbers. Class operations only, no state; safe
// from any thread.
#include <cstdint>
#include <optional>
#include <string>

class DirectoryUtils {
public:
    // The app's home (the root of its folders).
    static std::string applicationHomeDirectory();
    // <home>/Documents.
    static std::string applicationDocumentsDirectory();
    // The Library folder of the app's current home.
    static std::string applicationLibraryDirectory();
    // The app's temporary folder: enciphered upload copies and transient images.
    static std::string applicationTemporaryDirectory();
    // The Library folder, as applicationLibraryDirectory.
    static std::string applicationLogDirectory();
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
    // made when missing; nullopt for other types, for a chatter that is not a safe folder
    // name ("", ".", "..", "/" or NUL inside), and when the folder would resolve outside the
    // chat root (a symbolic link on the way).
    static std::optional<std::string> chatDirForChatter(const std::string& chatter, std::uint64_t type);
    static std::optional<std::string> chatImageDirForChatter(const std::string& chatter);
    static std::optional<std::string> chatAudioDirForChatter(const std::string& chatter);
    static std::optional<std::string> chatVideoDirForChatter(const std::string& chatter);
    static std::optional<std::string> chatFileDirForChatter(const std::string& chatter);
    // A new UUID, upper-case hexadecimal with dashes.
    static std::string generateUUID();
    // A new UUID without its dashes: 32 hexadecimal digits.
    static std::string generateTrimmedUUID();

    // The text followed by the current time in milliseconds since 1970 (decimal).
    static std::string generateTimeBasedStringForString(const std::string& text);
    // "<user><milliseconds>.<extension of fileName>".
    static std::string generateTimeBasedFileNameForUser(const std::string& user, const std::string& fileName);
    // Seeds the C library's generator with the current time in seconds; its next value.
    static int randomNumber();
    // A random integer in [from, to]; `from` when the range is empty.
    static std::int64_t randomNumber(std::int64_t from, std::int64_t to);
};

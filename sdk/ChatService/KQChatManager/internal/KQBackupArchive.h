#pragma once
// Files of a chat backup: listing a folder, cutting an archive into parts of a fixed size and
// joining them again, and reading the part addresses a backup record holds. Stateless; safe
// from any thread. Cutting and joining stream the bytes, so at most one buffer is in memory.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KQBackupArchive {

// 9 MiB: the size of every part but the last.
constexpr std::uint64_t kPartSize = 9'437'184;

// The path of every regular file below `directory`: its entries in listing order, a
// subfolder replaced by what lies below it (depth first). Links are not followed.
std::vector<std::string> allFilesAtPath(const std::string& directory);

// An archive of at most `partSize` bytes is its own single part. A larger one is copied into
// parts "<archive without extension>_000", "_001", ... of exactly `partSize` bytes, the last
// one shorter. nullopt (parts written removed) when the archive cannot be read, a part cannot
// be written, or `cancelled` answers true before a part.
std::optional<std::vector<std::string>> cutArchive(const std::string& archivePath, std::uint64_t partSize,
                                                   const std::function<bool()>& cancelled);

// Writes the parts one after the other into a new file at `destination`; false (the file
// removed) when a part cannot be read or the file written.
bool joinParts(const std::vector<std::string>& parts, const std::string& destination);

// The part addresses of a record's text: the pieces between "," in order, empty ones left
// out.
std::vector<std::string> partAddresses(const std::string& joined);

// The name a downloaded part is saved under: the last path component of its address (query
// and fragment left out); nullopt when that is no plain file name ("", ".", "..", or a NUL or
// backslash inside).
std::optional<std::string> localPartName(const std::string& address);

}  // namespace KQBackupArchive

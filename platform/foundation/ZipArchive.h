#pragma once
// Zip archives over minizip: make one from files, list and unpack one.
//
// Unpacking keeps every entry under its destination: an entry whose name is absolute, holds
// "..", "." or an empty component, a backslash or a NUL, or whose path would leave the
// destination through a link, is refused and nothing more is unpacked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::zip {

struct Entry {
    std::string name;        // the name inside the archive
    std::string sourcePath;  // the file whose bytes it holds
};

// Writes a new archive at `path` (replacing a file there) with the entries, deflated. False
// when the archive cannot be made, a source cannot be read, or the archive does not close;
// a failed archive is removed.
bool createArchive(const std::string& path, const std::vector<Entry>& entries);

// The names of the archive's entries in archive order; nullopt when it is no zip archive.
std::optional<std::vector<std::string>> entryNames(const std::string& path);

// Whether an entry name may be unpacked under a destination (relative, no "..", ".", empty
// component, backslash or NUL).
bool isSafeEntryName(const std::string& name);

// Unpacks every entry under `destination` (made when missing); names ending in "/" make
// folders. False when the archive cannot be read, an entry is refused, or a file cannot be
// written; files already written stay. `maxTotalBytes` bounds the unpacked size.
bool unpackArchive(const std::string& path, const std::string& destination,
                   std::uint64_t maxTotalBytes = std::uint64_t(1) << 32);

}  // namespace platform::zip

#pragma once
// Whole-file reads and atomic whole-file writes.
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/Value.h"

namespace platform {

// The file's bytes; nullopt when it cannot be read (missing, a folder, no permission).
std::optional<Data> readFileData(const std::string& path);

// Writes the bytes to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so readers see the old or the new contents, never a mix. The folder must exist.
// The file gets `mode` (default: owner only, as files in the app's private home).
bool writeFileAtomically(const std::string& path, const Data& data, mode_t mode = 0600);

}  // namespace platform

// Fuzz target for unpacking a zip archive that came from elsewhere: whatever the bytes, the
// unpacker ends, and every file or folder it leaves lies under the destination with a name
// the entry-name check accepts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/ZipArchive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path base = [] {
        std::string templ = (fs::temp_directory_path() / "fuzz-zip-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        return fs::path(templ);
    }();
    const fs::path archive = base / "in.zip";
    const fs::path destination = base / "out";
    std::error_code ec;
    fs::remove_all(destination, ec);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::zip::unpackArchive(archive.string(), destination.string(), 1u << 20);
    if (fs::exists(destination, ec)) {
        const fs::path root = fs::canonical(destination);
        for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const auto rel = fs::weakly_canonical(it->path()).lexically_relative(root);
            if (rel.empty() || *rel.begin() == ".." || !platform::zip::isSafeEntryName(rel.generic_string()))
                std::abort();
        }
    }
    // Nothing may appear beside the destination but the archive itself.
    for (const auto& entry : fs::directory_iterator(base))
        if (entry.path() != archive && entry.path() != destination) std::abort();
    return 0;
}

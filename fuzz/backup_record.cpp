// Fuzz target for the part addresses of a backup record (the user settings' "backup_paths" as
// the service sends them) and the local file names a restore saves them under. A name is
// never a path: no "/", no NUL, no backslash, not "", "." or "..".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ChatService/KQChatManager/internal/KQBackupArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& address : KQBackupArchive::partAddresses(text)) {
        if (address.empty() || address.find(',') != std::string::npos) std::abort();
        const auto name = KQBackupArchive::localPartName(address);
        if (!name) continue;
        if (name->empty() || *name == "." || *name == ".." || name->find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
            std::fprintf(stderr, "unsafe part name from %s\n", address.c_str());
            std::abort();
        }
    }
    return 0;
}

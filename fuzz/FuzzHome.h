// A home of the fuzz target's own for the process (under the temporary folder, with its
// Documents), made at the first call and removed at exit. At exit the dispatch layer's thread
// state is already gone: what is open in it stays open (the process ends), only the files go.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/Home.h"

namespace fuzzhome {

inline std::string& folder() {
    static std::string root;
    return root;
}

inline void remove() {
    std::error_code ec;
    if (!folder().empty()) std::filesystem::remove_all(folder(), ec);
}

// The home, named "fuzz-<name>-<pid>".
inline const std::string& home(const char* name) {
    static const std::string root = [name] {
        const std::string path =
            std::filesystem::temp_directory_path().string() + "/fuzz-" + name + "-" + std::to_string(::getpid());
        std::filesystem::create_directories(path + "/Documents");
        platform::Home::setRoot(path);
        folder() = path;
        std::atexit(remove);
        return path;
    }();
    return root;
}

}  // namespace fuzzhome

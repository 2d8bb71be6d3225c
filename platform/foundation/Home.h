#pragma once
// The app's home folder (the phone's sandbox) and its standard folders.
// Paths are absolute, without a trailing "/".
#include <string>

namespace platform {

class Home {
public:
    // The root in force: the one set with setRoot, else env TESSAVO_HOME, else $HOME/.tessavo.
    static std::string root();
    // Makes `path` the root (made absolute); "" goes back to the default.
    static void setRoot(const std::string& path);

    // Each accessor creates its folder (and the root) when it is missing.
    static std::string documentsPath();  // <root>/Documents
    static std::string libraryPath();    // <root>/Library
    static std::string cachesPath();     // <root>/Library/Caches
    static std::string tmpPath();        // <root>/tmp, the app's temporary folder
};

}  // namespace platform

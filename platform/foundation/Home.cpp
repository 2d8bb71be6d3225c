/*
 * Works out the root folder and hands out the standard folders below it. A root set explicitly is
 * kept in one global string under a mutex; while that string is empty, the default is worked out
 * afresh on each request. The folder accessors ask for the root on every call, so a new root
 * affects later calls, while paths already handed out still point below the old one.
 */
#include "platform/foundation/Home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

// Queued work may still ask for the home while the process exits: the root is never destroyed.
std::mutex gMutex;
NeverDestroyed<std::string> gRoot;  // empty: the default

// Absolute, normalised, without a trailing "/".
std::string normalised(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    // "/a/b/../c/" becomes "/a/c/" here and "/a/c" after the loop, which leaves a lone "/" as it
    // is.
    std::string s = (ec ? path : absolute).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string defaultRoot() {
    if (const char* env = std::getenv("TESSAVO_HOME"); env && *env) return normalised(env);
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system names no limit, hence the fixed size. The strings of pw
        // point into this buffer, so home copies the folder while the buffer is alive.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) home = std::filesystem::temp_directory_path().string();
    return normalised(std::filesystem::path(home) / ".tessavo");
}

std::string ensureFolder(const std::string& relative) {
    const std::filesystem::path path = std::filesystem::path(Home::root()) / relative;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);  // a failure shows up when the folder is used
    return path.string();
}

}  // namespace

std::string Home::root() {
    {
        std::lock_guard lock(gMutex);
        if (!gRoot->empty()) return *gRoot;
    }
    return defaultRoot();
}

void Home::setRoot(const std::string& path) {
    // Resolved before the lock is taken, so the lock covers no more than the assignment.
    std::string root = path.empty() ? std::string() : normalised(path);
    std::lock_guard lock(gMutex);
    *gRoot = std::move(root);
}

std::string Home::documentsPath() { return ensureFolder("Documents"); }
std::string Home::libraryPath() { return ensureFolder("Library"); }
std::string Home::cachesPath() { return ensureFolder("Library/Caches"); }
std::string Home::tmpPath() { return ensureFolder("tmp"); }

}  // namespace platform

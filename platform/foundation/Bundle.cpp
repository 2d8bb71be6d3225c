/*
 * Finds resource files and translated strings below a folder, and holds the process-wide main
 * bundle and preferred language. Resource lookups try the root before the language folders, string
 * tables try it last; both get their search order from localisedFolders. Resource and table names
 * pass isInsidePath before they are joined to the bundle's path. gMutex guards the globals and
 * each bundle's mutex_ its table cache; table takes gMutex while holding mutex_, so the opposite
 * order could deadlock.
 */
#include "platform/foundation/Bundle.h"

#include <filesystem>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::mutex gMutex;
std::shared_ptr<Bundle> gMain;  // guarded by gMutex
std::string gLanguage = "zh-Hans";

// Follows the link to the running program, so the result does not depend on the working directory;
// that directory, then ".", is only the fallback.
std::string executableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path().string();
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

// Works on the text of the path without resolving links: "/opt/app/../res/" becomes "/opt/res". A
// lone "/" keeps its slash.
std::string normalised(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::string s = (ec ? fs::path(path) : absolute).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A relative path that stays inside its folder: not empty, not absolute, no "." / ".."
// components, no NUL.
bool isInsidePath(const std::string& relative) {
    // A NUL would end the path early in a system call, which would then use another path than the
    // one checked here.
    if (relative.empty() || relative.find('\0') != std::string::npos) return false;
    const fs::path p(relative);
    if (p.is_absolute()) return false;
    // Whole components are compared, so "a..b" passes while "a/../b" is refused.
    for (const auto& part : p) {
        const std::string s = part.string();
        if (s == ".." || s == ".") return false;
    }
    return true;
}

// The folders searched, in order, below the bundle root ("" is the root).
std::vector<std::string> localisedFolders(bool rootFirst) {
    const std::string preferred = Bundle::preferredLanguage() + ".lproj";
    std::vector<std::string> folders;
    if (rootFirst) folders.emplace_back();
    for (const std::string& f : {preferred, std::string("en.lproj"), std::string("Base.lproj")}) {
        // Skips repeats: with "en" preferred, the language folders are just "en.lproj" and
        // "Base.lproj".
        bool seen = false;
        for (const auto& g : folders) seen = seen || g == f;
        if (!seen) folders.push_back(f);
    }
    if (!rootFirst) folders.emplace_back();
    return folders;
}

}  // namespace

std::shared_ptr<Bundle> Bundle::mainBundle() {
    std::lock_guard lock(gMutex);
    if (!gMain) gMain = std::shared_ptr<Bundle>(new Bundle(executableFolder()));
    return gMain;
}

void Bundle::setMainBundlePath(const std::string& path) {
    // Built before locking, so file system calls do not hold up other users of gMutex. Callers
    // that already hold the former main bundle keep it alive.
    auto bundle = std::shared_ptr<Bundle>(new Bundle(path.empty() ? executableFolder() : normalised(path)));
    std::lock_guard lock(gMutex);
    gMain = std::move(bundle);
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path, ec)) return nullptr;
    return std::shared_ptr<Bundle>(new Bundle(normalised(path)));
}

std::string Bundle::preferredLanguage() {
    std::lock_guard lock(gMutex);
    return gLanguage;
}

void Bundle::setPreferredLanguage(const std::string& language) {
    // The language becomes part of one folder name, so it must be a single component; a refused
    // name leaves the current language in place.
    if (!isInsidePath(language) || language.find('/') != std::string::npos) return;
    std::lock_guard lock(gMutex);
    gLanguage = language;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& ext) const {
    std::string file = name;
    // "png" and ".png" both give "icon.png" for the name "icon".
    if (!ext.empty()) file += (ext.front() == '.' ? "" : ".") + ext;
    // The name is tested separately because an empty one with an extension would still form a
    // valid file name such as ".png".
    if (name.empty() || !isInsidePath(file)) return std::nullopt;
    for (const auto& folder : localisedFolders(true)) {
        const fs::path candidate = fs::path(path_) / folder / file;
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate.lexically_normal().string();
    }
    return std::nullopt;
}

std::shared_ptr<const StringsFile::Table> Bundle::table(const std::string& name) const {
    const std::string language = preferredLanguage();
    std::lock_guard lock(mutex_);
    // The language is part of the key, so a change of language does not return tables cached for
    // the former one.
    const auto key = std::make_pair(language, name);
    if (auto it = tables_.find(key); it != tables_.end()) return it->second;

    auto table = std::make_shared<StringsFile::Table>();
    if (isInsidePath(name) && name.find('/') == std::string::npos) {
        for (const auto& folder : localisedFolders(false)) {
            const fs::path file = fs::path(path_) / folder / (name + ".strings");
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) continue;
            if (auto parsed = StringsFile::readFile(file.string())) *table = std::move(*parsed);
            // The first file found ends the search even when it does not parse. Tables are not
            // merged, so a key missing from the preferred language is not looked up in "en.lproj".
            break;
        }
    }
    // Empty results are cached too, so a table file added later is not seen by this bundle object.
    tables_.emplace(key, table);
    return table;
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::string& tableName) const {
    const auto t = table(tableName.empty() ? std::string("Localizable") : tableName);
    if (auto it = t->find(key); it != t->end()) return it->second;
    return value.empty() ? key : value;
}

// Reads and parses the file again on each call; nothing is cached.
std::optional<Value> Bundle::infoDictionary() const {
    auto info = PropertyList::readFile((fs::path(path_) / "Info.plist").string());
    if (!info || !info->is_object()) return std::nullopt;
    return info;
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    auto info = infoDictionary();
    if (!info) return std::nullopt;
    auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    return *it;
}

}  // namespace platform

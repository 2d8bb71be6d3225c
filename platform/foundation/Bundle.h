#pragma once
// A folder of resources, like the phone's bundles: files at its root, localised files in
// "<language>.lproj" folders, and string tables ("<table>.strings").
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/foundation/StringsFile.h"

namespace platform {

class Bundle {
public:
    // The folder of the running executable (the build copies resources/ there), or the path
    // set with setMainBundlePath. Never null.
    static std::shared_ptr<Bundle> mainBundle();
    // "" goes back to the executable's folder.
    static void setMainBundlePath(const std::string& path);
    // nullptr when the folder does not exist.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    // The localisation looked up first; default "zh-Hans". A name with "/" or "" / "." / ".."
    // is refused.
    static std::string preferredLanguage();
    static void setPreferredLanguage(const std::string& language);

    const std::string& bundlePath() const { return path_; }

    // The path of "<name>.<ext>" (just `name` when ext is empty) at the bundle's root, else in
    // the preferred ".lproj" folder, "en.lproj" or "Base.lproj"; folders count as resources
    // ("TessaVo", "bundle"). nullopt when missing or when the name would leave the bundle.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& ext) const;

    // The text for `key` in the string table `table` ("" means "Localizable"), read from the
    // first of "<preferred>.lproj", "en.lproj", "Base.lproj" and the root that holds the table.
    // A missing key gives `value` when it is not empty, else the key itself. Tables are read
    // once per bundle object and language; a malformed table reads as empty.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::string& table) const;

    // The bundle's "Info.plist" dictionary, when it has one.
    std::optional<Value> infoDictionary() const;
    std::optional<Value> objectForInfoDictionaryKey(const std::string& key) const;

private:
    explicit Bundle(std::string path) : path_(std::move(path)) {}

    std::shared_ptr<const StringsFile::Table> table(const std::string& name) const;

    std::string path_;
    mutable std::mutex mutex_;
    // Keyed by language and table name.
    mutable std::map<std::pair<std::string, std::string>, std::shared_ptr<const StringsFile::Table>> tables_;
};

}  // namespace platform

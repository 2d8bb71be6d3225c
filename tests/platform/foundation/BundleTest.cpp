/*
 * Builds small bundle folders in a temporary home and checks how Bundle finds localised strings,
 * resource files and the main bundle in them. The tests lay out files with writeText, open the
 * folder with bundleWithPath and compare what the lookups return. The preferred language and the
 * main bundle path are static settings that outlive a bundle object, so the fixture resets both
 * after each test. Files have to be in place before the first lookup, because a bundle keeps the
 * tables it has read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempHome.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Parent folders are created first, since an ofstream creates a file but not its folders. The
// temporary stream closes at the end of its statement, so the text can be read back as soon as
// this returns; an existing file is replaced.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Puts the preferred language back after a test changes it.
class BundleTest : public kqtest::TempHomeTest {
protected:
    void TearDown() override {
        Bundle::setPreferredLanguage("zh-Hans");
        // An empty path restores the default main bundle, the folder of the executable.
        Bundle::setMainBundlePath("");
    }
    fs::path folder(const std::string& name) {
        const fs::path p = fs::path(homePath()) / name;
        fs::create_directories(p);
        return p;
    }
};

}  // namespace

TEST_F(BundleTest, LocalizedStringFollowsThePreferredLocalisation) {
    // Which folders hold the table decides where the text comes from.
    struct Case {
        const char* what;
        std::vector<std::string> folders;  // "" is the bundle root
        std::string language;
        std::string expected;
    };
    // The first four cases drop the leading folder each time, so every step of the search order
    // gets its turn to win. The last two show that the language set, not a fixed zh-Hans, heads
    // the order, and that English follows when its folder is absent.
    const Case cases[] = {
        {"preferred first", {"zh-Hans.lproj", "en.lproj", "Base.lproj", ""}, "zh-Hans", "zh-Hans.lproj"},
        {"English next", {"en.lproj", "Base.lproj", ""}, "zh-Hans", "en.lproj"},
        {"Base next", {"Base.lproj", ""}, "zh-Hans", "Base.lproj"},
        {"root last", {""}, "zh-Hans", "root"},
        {"other language", {"zh-Hans.lproj", "fr.lproj", "en.lproj"}, "fr", "fr.lproj"},
        {"other language missing", {"zh-Hans.lproj", "en.lproj"}, "fr", "en.lproj"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder (case0.bundle, case1.bundle and so on), otherwise the
        // tables left by an earlier case would still be found by a later one.
        const fs::path root = folder("case" + std::to_string(n++) + ".bundle");
        for (const auto& f : c.folders)
            writeText(root / f / "Errors.strings", "\"where\" = \"" + (f.empty() ? std::string("root") : f) + "\";");
        Bundle::setPreferredLanguage(c.language);
        auto bundle = Bundle::bundleWithPath(root.string());
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->localizedStringForKey("where", "", "Errors"), c.expected);
    }
}

TEST_F(BundleTest, MissingKeysTablesAndMalformedFilesFallBackToValueOrKey) {
    const fs::path root = folder("app.bundle");
    writeText(root / "zh-Hans.lproj" / "Localizable.strings", "\"ok\" = \"确定\";");
    writeText(root / "zh-Hans.lproj" / "Broken.strings", "\"a\" = \"b\"");  // no ";"
    auto bundle = Bundle::bundleWithPath(root.string());
    ASSERT_TRUE(bundle);
    struct Case {
        std::string key, value, table, expected;
    };
    // The value is returned only when the lookup fails, and the key only when the value is empty
    // too: "missing" with "fallback" gives "fallback", without it "missing". A table that does not
    // parse counts as having no keys.
    const Case cases[] = {
        {"ok", "", "", "确定"},  // "" is the Localizable table
        {"ok", "", "Localizable", "确定"},
        {"ok", "fallback", "Localizable", "确定"},
        {"missing", "", "Localizable", "missing"},
        {"missing", "fallback", "Localizable", "fallback"},
        {"ok", "", "NoSuchTable", "ok"},
        {"a", "", "Broken", "a"},
        {"a", "v", "Broken", "v"},
        {"ok", "", "../zh-Hans.lproj/Localizable", "ok"},  // table names never leave the bundle
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundle->localizedStringForKey(c.key, c.value, c.table), c.expected) << c.key << " in " << c.table;
}

TEST_F(BundleTest, TablesAreReadOncePerBundleAndLanguage) {
    const fs::path root = folder("cached.bundle");
    const fs::path file = root / "en.lproj" / "T.strings";
    writeText(file, "\"k\" = \"one\";");
    auto bundle = Bundle::bundleWithPath(root.string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizedStringForKey("k", "", "T"), "one");
    // The file changes after the first lookup. The same bundle still answers "one" from its cached
    // table, while a new bundle for the same path reads "two", so the cache belongs to the object
    // and not to the path.
    writeText(file, "\"k\" = \"two\";");
    EXPECT_EQ(bundle->localizedStringForKey("k", "", "T"), "one");
    EXPECT_EQ(Bundle::bundleWithPath(root.string())->localizedStringForKey("k", "", "T"), "two");

    // Threads looking up at once (a fresh bundle, so they race to read the tables).
    auto shared = Bundle::bundleWithPath(root.string());
    // Mismatches are counted across the threads and checked once after the joins. The counter is
    // atomic because all eight threads may raise it at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                // Even rounds read table T and expect "two"; odd rounds ask for table U, which has
                // no file, and expect the key. Hits and failed reads are thus mixed in the race.
                const bool inT = k % 2 == 0;
                if (shared->localizedStringForKey("k", "", inT ? "T" : "U") != (inT ? "two" : "k")) ++wrong;
            }
        });
    // The threads hold references to shared and wrong, so they must end before these locals go out
    // of scope.
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BundleTest, FindsResourcesAtTheRootThenInLocalisations) {
    const fs::path root = folder("res.bundle");
    writeText(root / "SDKConfig.plist", "x");
    writeText(root / "zh-Hans.lproj" / "SDKConfig.plist", "y");
    writeText(root / "en.lproj" / "only-en.txt", "z");
    writeText(root / "Base.lproj" / "only-base", "w");
    fs::create_directories(root / "TessaVo.bundle");
    // This file really exists beside the bundle, so the empty results for "../outside" and for its
    // absolute path come from refusing to leave the bundle, not from a missing file.
    writeText(fs::path(homePath()) / "outside.txt", "secret");
    auto bundle = Bundle::bundleWithPath(root.string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), root.string());

    struct Case {
        std::string name, ext;
        std::optional<fs::path> expected;
    };
    // The extension works with or without its dot, or as part of the name. SDKConfig.plist exists
    // at the root and in zh-Hans.lproj, and the root copy wins. A folder such as TessaVo.bundle
    // counts as a resource, while an empty name finds nothing.
    const Case cases[] = {
        {"SDKConfig", "plist", root / "SDKConfig.plist"},
        {"SDKConfig", ".plist", root / "SDKConfig.plist"},
        {"SDKConfig.plist", "", root / "SDKConfig.plist"},
        {"only-en", "txt", root / "en.lproj" / "only-en.txt"},
        {"only-base", "", root / "Base.lproj" / "only-base"},
        {"TessaVo", "bundle", root / "TessaVo.bundle"},
        {"absent", "plist", std::nullopt},
        {"", "plist", std::nullopt},
        {"../outside", "txt", std::nullopt},
        {(fs::path(homePath()) / "outside").string(), "txt", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = bundle->pathForResource(c.name, c.ext);
        if (c.expected)
            EXPECT_EQ(found, c.expected->string()) << c.name << "." << c.ext;
        else
            EXPECT_FALSE(found) << c.name << "." << c.ext;
    }
    // The language is changed on an open bundle. There is no fr.lproj, so the search still reaches
    // en.lproj.
    Bundle::setPreferredLanguage("fr");
    EXPECT_EQ(bundle->pathForResource("only-en", "txt"), (root / "en.lproj" / "only-en.txt").string());
}

TEST_F(BundleTest, MainBundleIsTheExecutablesFolderUnlessSet) {
    // On Linux this link names the running program, which gives the expected folder without asking
    // Bundle.
    const auto exeFolder = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(fs::path(Bundle::mainBundle()->bundlePath()), exeFolder);

    const fs::path root = folder("main.bundle");
    PropertyList::writeFile((root / "Info.plist").string(), {{"CFBundleShortVersionString", "2.1.0"}});
    Bundle::setMainBundlePath(root.string());
    EXPECT_EQ(Bundle::mainBundle()->bundlePath(), root.string());
    EXPECT_EQ(Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.1.0"));
    // Info.plist holds only the short version string, so another key has no value.
    EXPECT_FALSE(Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion"));

    Bundle::setMainBundlePath("");
    EXPECT_EQ(fs::path(Bundle::mainBundle()->bundlePath()), exeFolder);
    EXPECT_EQ(Bundle::bundleWithPath((fs::path(homePath()) / "absent.bundle").string()), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath((root / "Info.plist").string()), nullptr);  // a file, not a folder
}

/*
 * Checks that Home hands out its standard folders below one root and creates them on use, and how
 * that root is chosen. An explicit setRoot wins; after setRoot with an empty text the root comes
 * from environment variables, which ScopedEnv sets and puts back. Both the root and the
 * environment are shared by the whole process, so each test has to restore what it changes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Home.h"
#include "support/TempHome.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // The name is kept only as a pointer, so it must outlive the object, as the string
        // literals here do.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

class HomeTest : public kqtest::TempHomeTest {};

TEST_F(HomeTest, AccessorsCreateTheirFoldersUnderTheRoot) {
    EXPECT_EQ(Home::root(), homePath());
    const fs::path root(homePath());
    struct Case {
        std::string (*accessor)();
        fs::path expected;
    };
    const Case cases[] = {
        {&Home::documentsPath, root / "Documents"},
        {&Home::libraryPath, root / "Library"},
        {&Home::cachesPath, root / "Library" / "Caches"},
        {&Home::tmpPath, root / "tmp"},
    };
    for (const auto& c : cases) {
        // Checked before the call, so that the accessor is what creates the folder. Documents and
        // tmp come from separate calls, and Library is tested before Library/Caches, which would
        // create it as a parent.
        EXPECT_FALSE(fs::exists(c.expected)) << c.expected;
        EXPECT_EQ(c.accessor(), c.expected.string());
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    }
    // A folder removed behind the accessor's back comes back on the next use.
    fs::remove_all(root / "Documents");
    EXPECT_TRUE(fs::is_directory(Home::documentsPath()));
}

TEST_F(HomeTest, RootIsNormalisedAndDefaultsToTheEnvironment) {
    const fs::path root(homePath());
    const fs::path previousFolder = fs::current_path();
    // A relative root is resolved against the current folder when it is set, so it stays the same
    // after the current folder is put back.
    fs::current_path(root);
    Home::setRoot("relative/./x/");
    fs::current_path(previousFolder);
    EXPECT_EQ(Home::root(), (root / "relative" / "x").string());

    Home::setRoot("");  // back to the default
    {
        ScopedEnv env("TESSAVO_HOME", homePath() + "/from-env/");
        EXPECT_EQ(Home::root(), homePath() + "/from-env");
    }
    {
        // An empty TESSAVO_HOME counts as unset, which leads to .tessavo under HOME. No setRoot is
        // called between the two scopes, so the default is worked out from the environment anew.
        ScopedEnv unset("TESSAVO_HOME", "");
        ScopedEnv home("HOME", homePath());
        EXPECT_EQ(Home::root(), homePath() + "/.tessavo");
        EXPECT_EQ(Home::tmpPath(), homePath() + "/.tessavo/tmp");
    }
    Home::setRoot(homePath());
}

/*
 * Exercises the stored defaults through their shared instance, inside a temporary home. Values go
 * in by key, and a reset then forces the next access to load the property list again, which shows
 * what really reached the disk. The file in use depends on the current home and on the bundle
 * identifier, so tests that switch either one also check that the right values come back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempHome.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public kqtest::TempHomeTest {
protected:
    // The bundle identifier is static state that outlives a test. Without this line, a test that
    // changes it would leave the next one working on another file.
    void TearDown() override { UserDefaults::setBundleIdentifier("com.tessavo.app"); }
    UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }
    // Builds the expected path by hand instead of asking filePath(), so the two can be compared.
    fs::path defaultsFile() const {
        return fs::path(homePath()) / "Library" / "Preferences" / "com.tessavo.app.plist";
    }
};

}  // namespace

TEST_F(UserDefaultsTest, ValuesSurviveAReloadFromTheFile) {
    EXPECT_EQ(defaults().dictionaryRepresentation(), Value::object());
    EXPECT_FALSE(defaults().objectForKey("username"));

    defaults().setObject("username", "13800138000");
    defaults().setObject("is_store", true);
    defaults().setObject("member_id", 1024);
    defaults().setObject("saveDate", "2024-06-11");
    defaults().setObject("OnceJoinedChatrooms_u1", Value{{"room2", "二号"}, {"room1", "一号"}});
    defaults().setObject("token", Value::binary({1, 2, 3}));
    defaults().setObject("temp", 1);
    defaults().removeObjectForKey("temp");
    defaults().setObject("saveDate", nullptr);  // storing no object removes the key
    EXPECT_FALSE(defaults().objectForKey("saveDate"));
    ASSERT_TRUE(defaults().synchronize());

    EXPECT_EQ(defaults().filePath(), defaultsFile().string());
    struct stat st {};
    ASSERT_EQ(::stat(defaultsFile().c_str(), &st), 0);
    // The mask leaves just the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // "temp" and "saveDate" are absent because both were removed again, one by key and one by
    // storing null.
    const Value expected = {{"username", "13800138000"},
                            {"is_store", true},
                            {"member_id", 1024},
                            {"OnceJoinedChatrooms_u1", {{"room2", "二号"}, {"room1", "一号"}}},
                            {"token", Value::binary({1, 2, 3})}};
    // Drops what is held in memory, so the comparison below sees values loaded from the file.
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(defaults().dictionaryRepresentation(), expected);
    EXPECT_EQ(PropertyList::readFile(defaultsFile().string()), expected);
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(defaults().dataForKey("token"), (Data{1, 2, 3}));
}

TEST_F(UserDefaultsTest, ChangesReachTheFileWithoutSynchronize) {
    defaults().setObject("kKQDeviceToken", "abc");
    // No synchronize() came before this, so the value is found again only if setObject itself
    // wrote it out. The removal below is tested the same way.
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(defaults().stringForKey("kKQDeviceToken"), "abc");
    defaults().removeObjectForKey("kKQDeviceToken");
    UserDefaults::resetStandardUserDefaults();
    EXPECT_FALSE(defaults().objectForKey("kKQDeviceToken"));
}

TEST_F(UserDefaultsTest, TypedReadersConvertLikeThePhone) {
    // One stored value with the result expected from each typed reader. A mismatch in kind gives
    // no text but false or 0 for the flag and numbers.
    struct Case {
        Value stored;
        std::optional<std::string> text;
        bool flag;
        std::int64_t integer;
        double real;
    };
    // Text is read as a leading number: "42abc" gives 42, and "2.75" gives the integer 2 with the
    // fraction cut off. The flag is not derived from the integer: "YES" and 0.25 are true although
    // their integer is 0. Numbers beyond the 64-bit signed range, such as 1e30, stop at its
    // maximum.
    const Case cases[] = {
        {"hello", "hello", false, 0, 0},
        {"42abc", "42abc", true, 42, 42},
        {"  -7", "  -7", true, -7, -7},
        {"2.75", "2.75", true, 2, 2.75},
        {"YES", "YES", true, 0, 0},
        {"true", "true", true, 0, 0},
        {"no", "no", false, 0, 0},
        {"0", "0", false, 0, 0},
        {true, "1", true, 1, 1},
        {false, "0", false, 0, 0},
        {12, "12", true, 12, 12},
        {-3, "-3", true, -3, -3},
        {0, "0", false, 0, 0},
        {2.5, "2.5", true, 2, 2.5},
        {0.25, "0.25", true, 0, 0.25},
        {1e30, "1e+30", true, std::numeric_limits<std::int64_t>::max(), 1e30},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", true,
         std::numeric_limits<std::int64_t>::max(), 18446744073709551615.0},
        {Value::array({1}), std::nullopt, false, 0, 0},
        {Value{{"a", 1}}, std::nullopt, false, 0, 0},
        {Value::binary({1}), std::nullopt, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // Each case overwrites the same key, so a refused value would leave the previous one in
        // place and the checks below would test the wrong thing.
        ASSERT_TRUE(defaults().setObject("k", c.stored));
        EXPECT_EQ(defaults().stringForKey("k"), c.text);
        EXPECT_EQ(defaults().boolForKey("k"), c.flag);
        EXPECT_EQ(defaults().integerForKey("k"), c.integer);
        EXPECT_DOUBLE_EQ(defaults().doubleForKey("k"), c.real);
        // These three readers do not convert: they give a value just for a stored object, array or
        // binary.
        EXPECT_EQ(defaults().dictionaryForKey("k").has_value(), c.stored.is_object());
        EXPECT_EQ(defaults().arrayForKey("k").has_value(), c.stored.is_array());
        EXPECT_EQ(defaults().dataForKey("k").has_value(), c.stored.is_binary());
    }
    // Missing keys.
    EXPECT_FALSE(defaults().stringForKey("absent"));
    EXPECT_FALSE(defaults().boolForKey("absent"));
    EXPECT_EQ(defaults().integerForKey("absent"), 0);
    EXPECT_EQ(defaults().doubleForKey("absent"), 0.0);
}

TEST_F(UserDefaultsTest, ValuesWithoutAPlistFormAreRefused) {
    ASSERT_TRUE(defaults().setObject("k", "kept"));
    // A null nested in an object or array is refused, unlike a bare null, which removes the key.
    // The refused call must leave the earlier value alone.
    EXPECT_FALSE(defaults().setObject("k", Value{{"a", nullptr}}));
    EXPECT_FALSE(defaults().setObject("k", Value::array({1, nullptr})));
    // The explicit length of 7 carries the zero byte into the key; without it the string would end
    // at "bad".
    EXPECT_FALSE(defaults().setObject(std::string("bad\0key", 7), 1));
    EXPECT_EQ(defaults().stringForKey("k"), "kept");
    UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(defaults().dictionaryRepresentation(), (Value{{"k", "kept"}}));
}

TEST_F(UserDefaultsTest, EachHomeAndBundleIdHasItsOwnDefaults) {
    defaults().setObject("where", "outer");
    {
        // Changes the home for this block; after it, the outer value must be back without any
        // reset.
        kqtest::ScopedTempHome inner;
        EXPECT_FALSE(defaults().objectForKey("where"));  // a fresh home starts empty
        defaults().setObject("where", "inner");
        EXPECT_EQ(defaults().stringForKey("where"), "inner");
    }
    EXPECT_EQ(defaults().stringForKey("where"), "outer");

    // Switching the root without a reset still reloads.
    const std::string other = homePath() + "/other-root";
    Home::setRoot(other);
    EXPECT_FALSE(defaults().objectForKey("where"));
    Home::setRoot(homePath());
    EXPECT_EQ(defaults().stringForKey("where"), "outer");

    UserDefaults::setBundleIdentifier("com.example.other");
    EXPECT_FALSE(defaults().objectForKey("where"));
    defaults().setObject("where", "other app");
    EXPECT_TRUE(fs::exists(fs::path(homePath()) / "Library/Preferences/com.example.other.plist"));
    // The identifier becomes part of a path, so one with a folder separator must not take effect,
    // and the previous one stays current.
    UserDefaults::setBundleIdentifier("../escape");  // not a file name: refused
    EXPECT_EQ(UserDefaults::bundleIdentifier(), "com.example.other");
    UserDefaults::setBundleIdentifier("com.tessavo.app");
    EXPECT_EQ(defaults().stringForKey("where"), "outer");
}

TEST_F(UserDefaultsTest, CorruptFileStartsEmptyAndUnwritableFolderFailsSynchronize) {
    fs::create_directories(defaultsFile().parent_path());
    // Written before the first access in this test, so loading meets the unreadable text. It
    // counts as empty, and the next setObject replaces it with a proper property list.
    std::ofstream(defaultsFile()) << "not a property list";
    EXPECT_EQ(defaults().dictionaryRepresentation(), Value::object());
    defaults().setObject("a", 1);
    EXPECT_EQ(PropertyList::readFile(defaultsFile().string()), (Value{{"a", 1}}));

    // A file where the Preferences folder should be: nothing can be written.
    UserDefaults::setBundleIdentifier("blocked");
    // defaultsFile() names the file of the usual identifier, but just its parent folder matters
    // here, and "blocked" would be stored in that same folder.
    fs::remove_all(defaultsFile().parent_path());
    std::ofstream(defaultsFile().parent_path()) << "in the way";
    EXPECT_TRUE(defaults().setObject("b", 2));  // kept in memory
    EXPECT_EQ(defaults().integerForKey("b"), 2);
    // setObject reported success for a value that lives in memory alone, so synchronize() is the
    // call that tells whether the disk was reached.
    EXPECT_FALSE(defaults().synchronize());
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([t] {
            // Each thread writes 30 keys of its own, from "t0_0" to "t5_29", so no write may
            // replace another and 6 * 30 = 180 entries must remain.
            auto& d = UserDefaults::standardUserDefaults();
            for (int i = 0; i < 30; ++i) {
                d.setObject("t" + std::to_string(t) + "_" + std::to_string(i), i);
                // Mixes reads in with the other threads' writes. The result is ignored because
                // thread 0 may not have stored the key yet.
                d.integerForKey("t0_0");
            }
        });
    for (auto& w : writers) w.join();
    // Counting after a reload also catches entries that were in memory but missing from the file.
    UserDefaults::resetStandardUserDefaults();
    const Value all = defaults().dictionaryRepresentation();
    EXPECT_EQ(all.size(), 6u * 30u);
    EXPECT_EQ(all["t5_29"], 29);
}

// The settings file: login info (enciphered at rest), options and roster versions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/database/DXDBManager.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempHome.h"

using platform::Value;

namespace {

// Saves login info, options and roster versions through DXDBManager's static calls and checks what
// reaches the one property list they share. Results are viewed two ways: through the load calls,
// and straight from disk through path(), file() and fileText(), which read the file again on each
// call. The direct view shows what the load calls hide, such as enciphered text, blanked keys and
// value types. file() gives a default Value when the file does not parse, and fileText() gives ""
// for an unopenable file as well as an empty one.
class SettingsFileTest : public kqtest::TempHomeTest {
protected:
    std::string path() { return DXDBManager::sharedInstance()->sdkSettingPlistPath().value_or(""); }
    Value file() { return platform::PropertyList::readFile(path()).value_or(Value()); }
    std::string fileText() {
        std::ifstream in(path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(SettingsFileTest, FreshInstallationReadsEmpty) {
    EXPECT_EQ(fileText(), "");
    EXPECT_EQ(DXDBManager::loadSDKLoginInfo(), Value::object());
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo(), Value::object());
    EXPECT_EQ(DXDBManager::loadRosterVersionForLoginAccount("alice"), "");
}

TEST_F(SettingsFileTest, LoginInfoIsEncipheredAndMergedKeyByKey) {
    DXDBManager::updateLoginInfo({{"username", "alice"}, {"password", "s3cret"}, {"token", "tok-1"}});
    EXPECT_EQ(fileText().find("s3cret"), std::string::npos);
    EXPECT_EQ(fileText().find("tok-1"), std::string::npos);
    // The key itself stays readable in the property list; only its value is enciphered, so
    // deciphering that one string must give the password back.
    EXPECT_EQ(KQAES256Base64Decrypt(file()["password"].get<std::string>()), "s3cret");
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An empty or missing value keeps what the file holds.
    DXDBManager::updateLoginInfo({{"password", ""}, {"token", "tok-2"}, {"username", nullptr}});
    // Only the token changes, from tok-1 to tok-2. The extra parentheses are needed because the
    // preprocessor would otherwise split the braced list at its commas into further macro
    // arguments.
    EXPECT_EQ(DXDBManager::loadSDKLoginInfo(),
              (Value{{"username", "alice"}, {"password", "s3cret"}, {"token", "tok-2"}}));

    DXDBManager::deleteLoginInfo();
    EXPECT_EQ(DXDBManager::loadSDKLoginInfo(), Value::object());
    // Deleting blanks the values and leaves the keys in the file, yet the load above returns an
    // object without them: a stored "" counts as absent.
    EXPECT_EQ(file()["username"], "");
    EXPECT_EQ(file()["token"], "");
}

// A stored password or token that deciphers to nothing is copied as ""; one whose
// deciphered bytes are not UTF-8 is left out.
TEST_F(SettingsFileTest, StoredTextsThatDecipherToNothingReadAsEmpty) {
    struct Case {
        const char* name;
        std::string stored;
        Value expected;
    };
    const std::vector<Case> cases = {
        {"not Base64", "not base64 !", {{"username", "alice"}, {"password", ""}, {"token", ""}}},
        {"enciphered empty text", KQAES256Base64Encrypt(""), {{"username", "alice"}, {"password", ""}, {"token", ""}}},
        {"Base64 of no cipher", "AAAA", {{"username", "alice"}, {"password", ""}, {"token", ""}}},
        {"not UTF-8", KQAES256Base64Encrypt("\xff\xfe"), {{"username", "alice"}}},
    };
    for (const Case& c : cases) {
        // A stored "" would be left out on loading, as after deleteLoginInfo, so each case must
        // hold some text to reach the deciphering step. Even the enciphered empty text has to be
        // non-empty here.
        ASSERT_FALSE(c.stored.empty()) << c.name;
        // Written directly, because updateLoginInfo would encipher these texts once more. The
        // username is stored and read as plain text.
        ASSERT_TRUE(platform::PropertyList::writeFile(
            path(), {{"username", "alice"}, {"password", c.stored}, {"token", c.stored}}));
        EXPECT_EQ(DXDBManager::loadSDKLoginInfo(), c.expected) << c.name;
    }
}

TEST_F(SettingsFileTest, DeleteLoginInfoWritesNothingToAnEmptyFile) {
    DXDBManager::deleteLoginInfo();
    EXPECT_EQ(fileText(), "");
}

TEST_F(SettingsFileTest, OptionsAndWhatUpdateSettingInfoTakes) {
    DXDBManager::updateAotoLogin(true);
    DXDBManager::updateAutoFetchBuddyList(true);
    DXDBManager::updateAutoLeaveChatroomWhenLogin(false);
    DXDBManager::updateAutoAcceptGroupInvitation(false);
    DXDBManager::updateNick("");
    // An option set to false is stored and loaded as false, not dropped, while the empty nick
    // leaves no PushNickname key at all.
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo(),
              (Value{{"AutoLogin", true}, {"AutoAcceptGroupInvitation", false}, {"AutoFetchBuddyList", true},
                     {"AutoLeaveChatroomWhenLogin", false}}));
    EXPECT_TRUE(file()["AutoLogin"].is_boolean());

    // Null counts as absent; the other keys are ignored.
    DXDBManager::updateSettingInfo({{"AutoLogin", nullptr},
                                    {"AutoAcceptGroupInvitation", true},
                                    {"AutoFetchBuddyList", false},
                                    {"PushNickname", "Ali"}});
    // AutoLogin stays true despite the null, AutoAcceptGroupInvitation goes from false to true,
    // and AutoFetchBuddyList stays true because updateSettingInfo does not take that key.
    Value expected{{"AutoLogin", true}, {"AutoAcceptGroupInvitation", true}, {"AutoFetchBuddyList", true},
                   {"AutoLeaveChatroomWhenLogin", false}, {"PushNickname", "Ali"}};
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo(), expected);
    DXDBManager::updateSettingInfo({{"PushNickname", ""}});
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo()["PushNickname"], "Ali");
}

// Saving options the file already holds leaves the file as it is (no rewrite); a change
// rewrites it.
TEST_F(SettingsFileTest, UnchangedOptionsAreNotWrittenAgain) {
    // The inode number serves as the sign of a rewrite: the test relies on a save putting a new
    // file in place of the old one. 0 stands for a failed stat.
    auto inode = [&] {
        struct stat st {};
        return ::stat(path().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const Value options{{"AutoLogin", false}, {"AutoAcceptGroupInvitation", true}, {"PushNickname", "Ali"}};
    DXDBManager::updateSettingInfo(options);
    const ino_t written = inode();
    // Without this check a file that was never created would give 0 both times and pass as
    // unchanged.
    ASSERT_NE(written, ino_t(0));
    DXDBManager::updateSettingInfo(options);
    DXDBManager::updateAotoLogin(false);
    EXPECT_EQ(inode(), written);
    DXDBManager::updateAotoLogin(true);
    EXPECT_NE(inode(), written);
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo()["AutoLogin"], true);
}

TEST_F(SettingsFileTest, AFileThatIsNotAPropertyListIsStartedAfresh) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next load reads it.
    std::ofstream(path()) << "garbage";
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo(), Value::object());
    DXDBManager::updateAutoFetchBuddyList(true);
    EXPECT_EQ(file(), (Value{{"AutoFetchBuddyList", true}}));
}

TEST_F(SettingsFileTest, RosterVersionsPerAccount) {
    DXDBManager::updateRosterVersion("v1", "Alice");
    // A missing version still creates the account's key, which then loads as "". "Alice" and
    // "alice" are separate accounts, so v1 is untouched; an empty account name stores nothing.
    DXDBManager::updateRosterVersion(std::nullopt, "alice");
    DXDBManager::updateRosterVersion("v9", "");
    EXPECT_EQ(DXDBManager::loadRosterVersionForLoginAccount("Alice"), "v1");
    EXPECT_EQ(DXDBManager::loadRosterVersionForLoginAccount("alice"), "");
    EXPECT_TRUE(file().contains("RosterVersion_alice"));
    EXPECT_FALSE(file().contains("RosterVersion_"));
    EXPECT_EQ(DXDBManager::loadRosterVersionForLoginAccount(""), "");

    auto store = DXDBManager::loginInfoStore();
    store->updateRosterVersion("v2", "bob");
    EXPECT_EQ(store->loadRosterVersionForLoginAccount("bob"), "v2");
}

}  // namespace

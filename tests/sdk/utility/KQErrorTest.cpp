// The error object, its codes and the description lookup in the client bundle.
#include <gtest/gtest.h>

#include <string>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/foundation/Bundle.h"
#include "support/TempHome.h"

namespace {

// One row ties a named constant to its literal number and to a string table key. The number is
// written out so that renumbering a constant fails the test instead of passing unnoticed. A code
// may appear in several rows, one for each key, and a key may appear under more than one code.
struct CodeCase {
    std::int64_t constant;
    std::int64_t code;
    const char* key;
};

// The code table: each code with every key raised under it.
const CodeCase kCodes[] = {
    {KQErrorUnauthorized, 401, "error.Unauthorized"},
    {KQErrorNotFound, 404, "KQErrorNotFound"},
    {KQErrorNotFound, 404, "KQErrorNotFound_User"},
    {KQErrorServerMaxCountExceeded, 500, "KQErrorServerMaxCountExceeded"},
    {KQErrorConfigInvalidAppKey, 1000, "KQErrorConfigInvalidAppKey"},
    {KQErrorNotLogin, 1002, "KQErrorNotLogin"},
    {KQErrorNotLogin, 1002, "KQErrorServerNotLogin"},
    {KQErrorServerNotReachable, 1003, "KQErrorServerNotReachable"},
    {KQErrorServerTimeout, 1004, "KQErrorServerTimeout"},
    {KQErrorAuthenticationFailure, 1005, "KQErrorAuthenticationFailure"},
    {KQErrorAPNSRegistrationFailure, 1006, "KQErrorAPNSRegistrationFailure_Token"},
    {KQErrorAPNSRegistrationFailure, 1006, "KQErrorAPNSRegistrationFailure_Invalid"},
    {KQErrorDuplicatedAccount, 1007, "KQErrorDuplicatedAccount"},
    {KQErrorInsufficientPrivilege, 1008, "KQErrorInsufficientPrivilege"},
    {KQErrorInsufficientPrivilege, 1008, "KQErrorNotFound"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_LoggedIn"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_LoggingIn"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_LoggingOff"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_Cancelled"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_Backup"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_Restore"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_Calling"},
    {KQErrorTooManyOperations, 1009, "KQErrorTooManyOperations_Incoming"},
    {KQErrorAttachmentNotFound, 1010, "KQErrorAttachmentNotFound"},
    {KQErrorAttachmentDownloadFailure, 1012, "KQErrorAttachmentDownloadFailure"},
    {KQErrorIllegalURI, 1013, "KQErrorIllegalURI"},
    {KQErrorMessageInvalidNULL, 1014, "KQErrorMessageInvalidNULL"},
    {KQErrorMessageContainSensitiveWords, 1015, "KQErrorMessageContainSensitiveWords"},
    {KQErrorMessageFailedBeLimited, 1016, "KQErrorMessageFailedBeLimited"},
    {KQErrorMessageFailedInBlacklist, 1017, "KQErrorMessageFailedInBlacklist"},
    {KQErrorGroupInvalidIDNULL, 1018, "KQErrorGroupInvalidIDNULL"},
    {KQErrorGroupJoined, 1019, "KQErrorGroupJoined"},
    {KQErrorGroupJoinNeedRequired, 1020, "KQErrorGroupJoinNeedRequired"},
    {KQErrorGroupInvalidRequired, 1022, "KQErrorGroupInvalidRequired"},
    {KQErrorGroupAddOccupantFailure, 1024, "KQErrorGroupAddOccupantFailure"},
    {KQErrorInvalidUsername, 1025, "KQErrorInvalidUsername"},
    {KQErrorInvalidUsernameNULL, 1026, "KQErrorInvalidUsernameNULL"},
    {KQErrorInvalidUsernameChinese, 1027, "KQErrorInvalidUsernameChinese"},
    {KQErrorInvalidPasswordNULL, 1028, "KQErrorInvalidPasswordNULL"},
    {KQErrorInvalidPasswordChinese, 1029, "KQErrorInvalidPasswordChinese"},
    {KQErrorApnsInvalidOption, 1030, "KQErrorApnsInvalidOption"},
    {KQErrorHasFetchedBuddyList, 1031, "KQErrorHasFetchedBuddyList"},
    {KQErrorBlockBuddyFailure, 1032, "KQErrorBlockBuddyFailure"},
    {KQErrorUnblockBuddyFailure, 1033, "KQErrorUnblockBuddyFailure"},
    {KQErrorCallRemoteOffline, 1034, "KQErrorCallRemoteOffline"},
    {KQErrorCallInvalidId, 1035, "KQErrorCallInvalidId"},
    {KQErrorCallConnectFailure, 1036, "KQErrorCallConnectFailure"},
    {KQErrorExisted, 1037, "KQErrorExisted"},
    {KQErrorInitFailure, 1038, "KQErrorInitFailure"},
    {KQErrorNetworkNotConnected, 1039, "KQErrorNetworkNotConnected"},
    {KQErrorFailure, 1040, "error.UpgradeDatabaseFailed"},
    {KQErrorFailure, 1040, "KQErrorFailure_Registration"},
    {KQErrorFailure, 1040, "KQErrorFailure_Compression"},
    {KQErrorFailure, 1040, "KQErrorFailure_Decompression"},
    {KQErrorFailure, 1040, "KQErrorFailure_UseIp"},
    {KQErrorFailure, 1040, "KQErrorFailure_ServerId"},
    {KQErrorFailure, 1040, "KQErrorRequestRefused"},
    {KQErrorFailure, 1040, "error.MessageSendFailed"},
    {KQErrorFeatureNotImplemented, 1041, "KQErrorFeatureNotImplemented"},
    {KQErrorRequestRefused, 1042, "KQErrorRequestRefused"},
    {KQErrorChatroomInvalidIDNULL, 1043, "KQErrorChatroomInvalidIDNULL"},
    {KQErrorChatroomNotJoined, 1045, "KQErrorChatroomNotJoined"},
    {KQErrorOpenDatabaseFailed, 1500, "error.OpenDatabaseFailed"},
    // Texts of REST failures passed through with the server's code.
    {0, 0, "error.UpdateApnsFailed"},
    {0, 0, "error.UnregisterDevice"},
};

// Switches the preferred language for one scope. The setting is shared through Bundle's static
// functions, so the destructor puts the old value back even when a failed ASSERT leaves the test
// early; otherwise later tests would read texts in the wrong language.
class LanguageGuard {
public:
    // The old language is saved in the initializer list, which runs before the body replaces it.
    explicit LanguageGuard(const std::string& language) : previous_(platform::Bundle::preferredLanguage()) {
        platform::Bundle::setPreferredLanguage(language);
    }
    ~LanguageGuard() { platform::Bundle::setPreferredLanguage(previous_); }

private:
    std::string previous_;
};

// Looks up each row once per language and compares the two texts with each other and with the key,
// so no wording is fixed here and translations can be edited freely.
TEST(KQError, EveryKeyOfTheCodeTableHasATextInBothLanguages) {
    for (const auto& c : kCodes) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.constant, c.code);
        std::string chinese, english;
        {
            // The error must be created while the guard is alive, because the language in force at
            // that moment decides its text. The inner blocks end each guard before the next
            // begins.
            LanguageGuard zh("zh-Hans");
            const auto error = KQError::errorWithCodeAndKey(c.constant, c.key);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCode(), c.code);
            chinese = error->description();
        }
        {
            LanguageGuard en("en");
            english = KQError::errorWithCodeAndKey(c.constant, c.key)->description();
        }
        // A failed lookup returns the key itself, so a text that differs from the key proves that
        // an entry exists.
        EXPECT_NE(chinese, c.key);
        EXPECT_NE(english, c.key);
        EXPECT_FALSE(chinese.empty());
        // Equal texts would mean that one language is missing its entry and borrows the other's,
        // or that switching had no effect.
        EXPECT_NE(chinese, english);
    }
    // These three codes have no row in the table above, so only their numbers are pinned.
    EXPECT_EQ(KQErrorCallNetworkCheckFailure, 1046);
    EXPECT_EQ(KQErrorCallNetworkTooSlow, 1047);
    EXPECT_EQ(KQErrorLogUploadFailure, 1011);
}

// The key is the fallback text, so a missing entry still yields a readable description, and the
// code is kept as given.
TEST(KQError, AKeyMissingFromTheTableGivesTheKey) {
    const auto error = KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNoSuchEntry");
    EXPECT_EQ(error->errorCode(), 1002);
    EXPECT_EQ(error->description(), "KQErrorNoSuchEntry");
}

TEST(KQError, WithoutTheClientBundleTheDescriptionIsTheKey) {
    kqtest::ScopedTempHome home;  // an empty folder as the main bundle
    // Redirects the lookup for the whole process to a folder that holds no client bundle. The
    // error has to be created between this call and the one that resets the path.
    platform::Bundle::setMainBundlePath(home.path());
    const auto error = KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    // The path is reset before the expectations, so a failing check cannot leave the empty folder
    // in place. The description read afterwards is still the bare key, which shows that the text
    // is settled when the error is created and not when it is read.
    platform::Bundle::setMainBundlePath("");
    EXPECT_EQ(error->description(), "KQErrorNotLogin");
    // Back with the executable's bundle, the table is found again.
    EXPECT_NE(KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin")->description(), "KQErrorNotLogin");
}

TEST(KQError, WrapsAPlatformErrorWithItsFullDescription) {
    // The number 1002 is chosen to collide with KQErrorNotLogin. The wrapper passes the code
    // through unchanged and does not map it by domain, so callers that branch on the code alone
    // would treat this network error as a missing login.
    const platform::Error platformError{"NSURLErrorDomain", 1002, "The operation couldn't be completed. (code 1002)"};
    const auto error = KQError::errorWithNSError(platformError);
    // The code alone cannot tell it from a client "not signed in".
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
    // The platform's text is taken as it is, without a lookup in the string table.
    EXPECT_EQ(error->description(), platformError.description);
}

}  // namespace

// Account registration over REST, the data load after sign-in and the store upgrades.
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/Category/NSString+eCatagory.h"
#include "Utility/Category/NSString+kqdecoration.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"

using platform::Value;

namespace {
constexpr std::int64_t kHttpMethodPost = 3;

KQChatManager::ErrorPtr registrationInputError(const std::string& username, const std::string& password) {
    if (username.empty())
        return KQError::errorWithCodeAndKey(KQErrorInvalidUsernameNULL, "KQErrorInvalidUsernameNULL");
    if (kq_isChinese(username))
        return KQError::errorWithCodeAndKey(KQErrorInvalidUsernameChinese, "KQErrorInvalidUsernameChinese");
    if (password.empty())
        return KQError::errorWithCodeAndKey(KQErrorInvalidPasswordNULL, "KQErrorInvalidPasswordNULL");
    if (kq_isChinese(password))
        return KQError::errorWithCodeAndKey(KQErrorInvalidPasswordChinese, "KQErrorInvalidPasswordChinese");
    return nullptr;
}
}  // namespace

bool KQChatManager::registerNewAccount(const std::string& givenUsername, const std::string& givenPassword,
                                       ErrorPtr* error) {
    std::string username = kq_trim(givenUsername);
    const std::string password = kq_trim(givenPassword);
    ErrorPtr failure;
    if (KQDeviceManager::currentConnectionType() == 0)
        failure = KQError::errorWithCodeAndKey(KQErrorNetworkNotConnected, "KQErrorNetworkNotConnected");
    if (!failure) failure = registrationInputError(username, password);
    if (!failure) {
        username = KQModelJSON::lowercased(username);
        if (KQConfigManager::shareManager()->appkey().empty())
            failure = KQError::errorWithCodeAndKey(KQErrorConfigInvalidAppKey, "KQErrorConfigInvalidAppKey");
    }
    if (!failure) {
        const Value body = {{"username", username}, {"password", password}};
        ErrorPtr restError;
        XDHttpManager::shareManager()->httpWithApiAfterAppkey("users", kHttpMethodPost, Value::object(), body,
                                                             kRegisterTimeout, 1, &restError);
        if (restError) {
            const std::string reason = restError->description();
            if (reason == "duplicate_unique_property_exists")
                failure = KQError::errorWithCodeAndKey(KQErrorDuplicatedAccount, "KQErrorDuplicatedAccount");
            else if (reason == "illegal_argument")
                failure = KQError::errorWithCodeAndKey(KQErrorInvalidUsername, "KQErrorInvalidUsername");
            else
                failure = KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorFailure_Registration");
            KQLog("register account failed, error:%s", reason.c_str());
        }
    }
    if (failure && error) *error = failure;
    return !failure;
}

namespace {
// The synchronous registration as the work of an asynchronous form: the names as given, error.
auto registerWork(std::shared_ptr<KQChatManager> self, std::string username, std::string password) {
    return [self = std::move(self), username = std::move(username), password = std::move(password)] {
        KQChatManager::ErrorPtr error;
        self->registerNewAccount(username, password, &error);
        return std::tuple(username, password, error);
    };
}
}  // namespace

void KQChatManager::asyncRegisterNewAccount(const std::string& username, const std::string& password) {
    kqforms::asyncWithDelegates(delegates_, registerWork(shared_from_this(), username, password),
                                [](KQChatManagerDelegate& d, const auto& user, const auto& pass, const auto& error) {
                                    d.didRegisterNewAccount(user, pass, error);
                                });
}

void KQChatManager::asyncRegisterNewAccount(const std::string& username, const std::string& password,
                                            RegisterCompletion completion, Queue queue) {
    kqforms::asyncWithCompletion(registerWork(shared_from_this(), username, password), std::move(completion),
                                 std::move(queue));
}

KQChatManager::ErrorPtr KQChatManager::loadDataFromDatabase() {
    const auto info = loginInfo();
    const std::string username = info ? safeStringValueForKey(*info, "username") : std::string();
    if (username.empty()) return KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    if (auto error = DXDBManager::openTessavoDatabaseWithAccount(username)) return error;
    KQPushManager::sharedInstance()->loadIgnoredGroupIdsFromDatabase();
    loadAllConversationsFromDatabaseWithAppend2Chat(true);
    loadAllMyGroupsFromDatabaseWithAppend2Chat(true);
    // Each loaded group's internal object takes the chat manager as its delegate here, once
    // the group internals have one.
    return nullptr;
}

KQChatManager::ErrorPtr KQChatManager::importDataToNewDatabase() {
    if (KQConfigManager::shareManager()->loginAccount().empty())
        return KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    // The one-time move of the account's data out of the previous store runs here, once that
    // store's reader exists.
    return nullptr;
}

KQChatManager::ErrorPtr KQChatManager::upgradeDBFromSDKVersion(const std::string& fromVersion,
                                                               const std::string& toVersion) {
    if (fromVersion.empty() || toVersion.empty())
        return KQError::errorWithCodeAndKey(KQErrorFailure, "error.UpgradeDatabaseFailed");
    return nullptr;
}

// Account registration over REST, the data load after sign-in and the store upgrades.
#include <algorithm>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/Category/NSString+eCatagory.h"
#include "Utility/Category/NSString+kqdecoration.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/KQOldDBManager.h"
#include "platform/foundation/UserDefaults.h"
#include "Utility/utils/KQLog.h"

using platform::Value;

namespace {
constexpr std::int64_t kHttpMethodPost = 3;

// Returns the first rule the pair breaks, or null when both pass: user name before password,
// emptiness before characters. It expects values that are already trimmed. registerNewAccount does
// that, so a name that trims down to nothing ends as KQErrorInvalidUsernameNULL.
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

// Blocking registration. Each check runs only while failure is still null, so the first problem
// found is the one reported, and the request goes out only after every local check has passed. The
// result is true exactly when failure stayed null.
bool KQChatManager::registerNewAccount(const std::string& givenUsername, const std::string& givenPassword,
                                       ErrorPtr* error) {
    std::string username = kq_trim(givenUsername);
    const std::string password = kq_trim(givenPassword);
    ErrorPtr failure;
    if (KQDeviceManager::currentConnectionType() == 0)
        failure = KQError::errorWithCodeAndKey(KQErrorNetworkNotConnected, "KQErrorNetworkNotConnected");
    if (!failure) failure = registrationInputError(username, password);
    if (!failure) {
        // Lower-cased after the checks and before the request, so "Anna" and "anna" ask for the
        // same account. The password keeps its case.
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
            // The description is compared as a whole with two known reasons, and any other text
            // becomes the general registration failure. The log line below keeps the original
            // reason, which the mapped error no longer carries.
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
    // On success *error is left as the caller had it, so callers must go by the return value
    // unless they passed in a null error, as registerWork does.
    if (failure && error) *error = failure;
    return !failure;
}

namespace {
// The synchronous registration as the work of an asynchronous form: the names as given, error.
auto registerWork(std::shared_ptr<KQChatManager> self, std::string username, std::string password) {
    // The captured shared pointer keeps the manager alive until the work has run, even if the
    // application lets go of it meanwhile.
    return [self = std::move(self), username = std::move(username), password = std::move(password)] {
        KQChatManager::ErrorPtr error;
        // The bool is dropped because error, null at the start, tells the same: it is still null
        // after a success.
        self->registerNewAccount(username, password, &error);
        return std::tuple(username, password, error);
    };
}
}  // namespace

void KQChatManager::asyncRegisterNewAccount(const std::string& username, const std::string& password) {
    // The tuple from registerWork is spread over the lambda's parameters after the delegate, so
    // its order (user name, password, error) must stay in step with them.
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

// Opens the account's database first, since the loads that follow read from it; when the opening
// fails its error is returned and nothing is loaded.
KQChatManager::ErrorPtr KQChatManager::loadDataFromDatabase() {
    const auto info = loginInfo();
    const std::string username = info ? safeStringValueForKey(*info, "username") : std::string();
    if (username.empty()) return KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    if (auto error = DXDBManager::openTessavoDatabaseWithAccount(username)) return error;
    KQPushManager::sharedInstance()->loadIgnoredGroupIdsFromDatabase();
    loadAllConversationsFromDatabaseWithAppend2Chat(true);
    // Groups built from the database get the manager's group delegate here. A missing list, a null
    // group or a group without an internal object is skipped.
    if (auto groups = loadAllMyGroupsFromDatabaseWithAppend2Chat(true))
        for (const auto& group : *groups)
            if (auto internal = group ? group->internal() : nullptr) internal->setDelegate(groupDelegate_);
    return nullptr;
}

// Moves one account's data from the previous store into its own database, kind by kind. A null
// result means that nothing is left to do: no old store, an account already listed as imported, a
// store that does not open, or a complete move. After a partial move the account stays unlisted,
// so the next call goes through the store again.
KQChatManager::ErrorPtr KQChatManager::importDataToNewDatabase() {
    const std::string account = KQConfigManager::shareManager()->loginAccount();
    if (account.empty()) return KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    if (!KQOldDBManager::existsOldDB()) return nullptr;

    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // A missing value or one that is no object is replaced by an empty object. Any other keys in a
    // valid one survive, because the same object is written back at the end.
    Value bookkeeping = defaults.objectForKey(KQOldDBManager::kImportDefaultsKey).value_or(Value::object());
    if (!bookkeeping.is_object()) bookkeeping = Value::object();
    std::vector<std::string> accounts;
    // Empty pieces are dropped: "a,,b" gives a and b.
    for (const auto& name :
         kq_splitOnChar(safeStringValueForKey(bookkeeping, KQOldDBManager::kImportedAccountsKey), ','))
        if (!name.empty()) accounts.push_back(name);
    if (std::find(accounts.begin(), accounts.end(), account) != accounts.end()) return nullptr;

    // A failed opening is tried once more, and only the error of the second attempt ends the
    // import.
    if (DXDBManager::openTessavoDatabaseWithAccount(account)) {
        if (auto error = DXDBManager::openTessavoDatabaseWithAccount(account)) return error;
    }
    auto db = DXDBManager::sharedInstance();
    auto old = KQOldDBManager::sharedInstance();
    // A store that does not open is kept as it is, and the account is not counted as moved.
    if (!old->openStore()) return nullptr;
    (void)old->takeReadFailure();  // a mark left by an earlier check of the store
    // Each kind leaves the previous store only once the account database holds it: written
    // and read back. The account counts as moved only when every kind got there.
    struct Count {
        const char* kind;
        std::size_t read = 0, moved = 0;
    };
    Count groupCount{"groups"}, conversationCount{"conversations"}, receiptCount{"receipts"},
        messageCount{"messages"};
    // Shared by all the callbacks below and only ever turned from true to false, so one kind that
    // fails keeps the account from being marked as moved, however the later kinds do.
    bool complete = true;
    // Answers the loader whether the account database now holds the list, and updates the
    // counters. A list counts whole or not at all: if 1 of 40 groups does not read back, read
    // grows by 40 and moved by 0. An empty list counts as held, which is why the callers skip the
    // insert for it.
    auto held = [&complete](Count& count, bool written, auto&& list, auto&& stored) {
        const bool ok = list.empty() || (written && std::all_of(list.begin(), list.end(), stored));
        count.read += list.size();
        if (ok) count.moved += list.size();
        complete = complete && ok;
        return ok;
    };
    // Once the settings have come from the server, the old ids are removed without being copied,
    // so that they cannot replace newer ones. The groups below follow the same rule.
    if (KQPushManager::sharedInstance()->hasFetchedPushConfigFromServer()) {
        old->deleteIgnoredGroupIdsWithAccount(account);
    } else {
        old->loadAndDeleteIgnoredGroupIdsWithAccount(account, [&](const std::vector<std::string>& ids) {
            db->updateIgnoredGroupIds(ids, account);
            const bool ok = db->fetchIgnoredGroupIdsForAccount(account).has_value();
            complete = complete && ok;
            return ok;
        });
    }
    if (hasFetchedMyGroupsFromServer_) {
        old->deleteAllGroupsWithAccount(account);
    } else {
        old->loadAndDeleteAllGroupsWithAccount(account, [&](const auto& groups) {
            return held(groupCount, !groups.empty() && db->insertGroups(groups), groups,
                        [&](const auto& g) { return db->fetchGroupForID(g->groupId()) != nullptr; });
        });
    }
    old->loadAndDeleteAllConversationsWithAccount(account, [&](const auto& conversations) {
        return held(conversationCount, !conversations.empty() && db->insertConversations(conversations, account),
                    conversations,
                    [&](const auto& c) { return db->fetchConversationForChatter(c->chatter(), account) != nullptr; });
    });
    // Used for both requests and responses, so receiptCount is the sum of the two. A receipt
    // without a chat id cannot be looked up, and the insert result alone decides for it.
    auto receiptsHeld = [&](const auto& receipts) {
        return held(receiptCount, !receipts.empty() && db->insertReceipts(receipts), receipts, [&](const auto& r) {
            const auto id = r->chatId().value_or("");
            return id.empty() || db->fetchReceiptForID(id, r->type()) != nullptr;
        });
    };
    old->loadAndDeleteAllReceiptReqsWithAccount(account, receiptsHeld);
    old->loadAndDeleteAllReceiptRespsWithAccount(account, receiptsHeld);
    // Messages do not go through held because they are read back with one query over their
    // distinct ids instead of one query each. Five messages with the ids a, a, b, an empty one and
    // none leave two ids, so at least two stored messages must come back. When no message has an
    // id, the insert result decides.
    old->loadAndDeleteAllMessagesWithAccount(account, [&](const auto& messages) {
        if (messages.empty()) return true;
        std::vector<std::string> ids;
        for (const auto& m : messages)
            if (auto id = m->messageId(); id && !id->empty()) ids.push_back(*id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        const bool written = db->insertMessages(messages, account);
        const auto stored = ids.empty() ? std::optional<DXDBManager::MessageList>() : db->fetchMessagesForIDs(ids);
        const bool ok = written && (ids.empty() || (stored && stored->size() >= ids.size()));
        messageCount.read += messages.size();
        if (ok) messageCount.moved += messages.size();
        complete = complete && ok;
        return ok;
    });
    // Records that could not be read are still in the store: the account is not moved yet.
    const bool unread = old->takeReadFailure();
    if (unread) complete = false;
    if (!complete) {
        // What moved stays moved (and left the store); the rest waits for the next sign-in, and
        // the caller learns how much that is.
        std::string counts;
        // Messages are listed even when none were read; the other kinds appear only if the store
        // had some. Example: "moved 0 of 12 messages, 3 of 3 groups".
        for (const Count* c : {&messageCount, &conversationCount, &groupCount, &receiptCount}) {
            if (c != &messageCount && c->read == 0) continue;
            counts += (counts.empty() ? "moved " : ", ") + std::to_string(c->moved) + " of " + std::to_string(c->read) +
                      " " + c->kind;
        }
        if (unread) counts += "; part of the previous store did not read";
        KQLog("the previous store of %s is not moved completely (%s); the rest stays for the next sign-in",
              account.c_str(), counts.c_str());
        return KQError::errorWithCode(KQErrorFailure,
                                      KQError::localizedDescriptionForKey("KQErrorFailure_Import") + " (" + counts + ")");
    }

    // Reached only after a complete move. The account is added to the list before the old store is
    // deleted, so the deletion does not come ahead of the record that the import is done.
    accounts.push_back(account);
    std::string joined;
    for (const auto& name : accounts) joined += (joined.empty() ? "" : ",") + name;
    bookkeeping[KQOldDBManager::kImportedAccountsKey] = joined;
    defaults.setObject(KQOldDBManager::kImportDefaultsKey, bookkeeping);
    old->deleteOldDB();
    return nullptr;
}

KQChatManager::ErrorPtr KQChatManager::upgradeDBFromSDKVersion(const std::string& fromVersion,
                                                               const std::string& toVersion) {
    if (fromVersion.empty() || toVersion.empty())
        return KQError::errorWithCodeAndKey(KQErrorFailure, "error.UpgradeDatabaseFailed");
    return nullptr;
}

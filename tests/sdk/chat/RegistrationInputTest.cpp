/*
 * Tests account registration through the chat manager, from refusals made before a request is sent
 * to the request itself and the error codes made from server replies. The Registration fixture
 * swaps the application key in the shared configuration, so its tests work on process-wide state
 * that has to be put back. The synchronous tests read an error out-parameter, while the
 * asynchronous one waits for a delegate and a callback on their own queues. The last test uses the
 * plain chat fixture for database calls, where a null error means success.
 */
#include "ChatFixture.h"
#include "Utility/DNS/KQConfigManager.h"

using chattest::ChatTest;
using chattest::Recorder;

namespace {

// Refusals decided before any request (no server is reachable from here: a request would
// fail with another code).
class Registration : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        previousAppkey = KQConfigManager::shareManager()->appkey();
        KQConfigManager::shareManager()->setAppkey("acme#chat");
    }
    // A case can leave the key empty or the network off, and both outlive the test. The key goes
    // back first because a failed ASSERT returns at once.
    void TearDown() override {
        KQConfigManager::shareManager()->setAppkey(previousAppkey);
        ASSERT_TRUE(chattest::setNetwork(true));
    }
    std::string previousAppkey;
};

TEST_F(Registration, InputIsCheckedInOrderAfterTrimming) {
    struct Case {
        const char* name;
        const char* username;
        const char* password;
        bool network;
        const char* appkey;
        std::int64_t code;
    };
    // Rows that break two rules show which check wins: an empty name with an empty password gives
    // the name's code. For "bob中" the empty key is the only thing left to refuse, so the key error
    // proves that a partly Chinese name passes.
    const Case cases[] = {
        {"no network comes first", "", "", false, "acme#chat", KQErrorNetworkNotConnected},
        {"empty user name", "", "pw", true, "acme#chat", KQErrorInvalidUsernameNULL},
        {"blank user name", " \t\n", "pw", true, "acme#chat", KQErrorInvalidUsernameNULL},
        {"user name before password", "", "", true, "acme#chat", KQErrorInvalidUsernameNULL},
        {"Chinese user name", " 中文 ", "pw", true, "acme#chat", KQErrorInvalidUsernameChinese},
        {"Chinese user name before empty password", "中文", "", true, "acme#chat", KQErrorInvalidUsernameChinese},
        {"empty password", "bob", "", true, "acme#chat", KQErrorInvalidPasswordNULL},
        {"blank password", "bob", "  \r\n", true, "acme#chat", KQErrorInvalidPasswordNULL},
        {"Chinese password", "bob", "密码", true, "acme#chat", KQErrorInvalidPasswordChinese},
        {"mixed user name passes to the key check", "bob中", "pw", true, "", KQErrorConfigInvalidAppKey},
        {"no application key", "Bob", "pw", true, "", KQErrorConfigInvalidAppKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, since the first one switches the network off and the later ones need
        // it on.
        ASSERT_TRUE(chattest::setNetwork(c.network));
        KQConfigManager::shareManager()->setAppkey(c.appkey);
        std::shared_ptr<KQError> error;
        EXPECT_FALSE(chat->registerNewAccount(c.username, c.password, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), c.code);
    }
    // The out-parameter is optional.
    EXPECT_FALSE(chat->registerNewAccount("", "pw", nullptr));
}

TEST_F(Registration, RequestCarriesTheCleanedNamesAndServerRefusalsAreMapped) {
    chattest::RecordingRestServer server;
    struct Case {
        const char* name;
        int status;
        platform::Value reply;
        std::int64_t code;  // 0: created
    };
    // The three 400 replies differ only in their error text, so the mapping must read the body;
    // unmatched text falls back to KQErrorFailure, as does the 500 with an empty object.
    const Case cases[] = {
        {"created", 200, {{"entities", platform::Value::array()}}, 0},
        {"taken", 400, {{"error", "duplicate_unique_property_exists"}}, KQErrorDuplicatedAccount},
        {"illegal", 400, {{"error", "illegal_argument"}}, KQErrorInvalidUsername},
        {"anything else", 400, {{"error", "unauthorized"}}, KQErrorFailure},
        {"server failure", 500, platform::Value::object(), KQErrorFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(c.status, c.reply);
        std::shared_ptr<KQError> error;
        // The name is trimmed and lower-cased to "new.member"; the password is only trimmed,
        // keeping its capitals and inner space as "Pass Word".
        EXPECT_EQ(chat->registerNewAccount(" \tNew.Member\n", "  Pass Word ", &error), c.code == 0);
        // A null error counts as 0, so the created row also checks that no error was set.
        EXPECT_EQ(error ? error->errorCode() : 0, c.code);
        auto sent = server.taken();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].method, "POST");
        // The key "acme#chat" is split at the # into the first two path segments.
        EXPECT_EQ(sent[0].path, "/acme/chat/users");
        EXPECT_EQ(sent[0].authorization, "");
        EXPECT_EQ(sent[0].body, (platform::Value{{"username", "new.member"}, {"password", "Pass Word"}}));
    }
}

TEST_F(Registration, AsynchronousFormsReportTheNamesAsGiven) {
    auto recorder = std::make_shared<Recorder>();
    auto queue = platform::DispatchQueue::serial("registration-delegate");
    chat->addDelegate(recorder, queue);
    // The empty password is refused locally, so no server is needed, and the report still carries
    // the spaces and capital of "  Bob ".
    chat->asyncRegisterNewAccount("  Bob ", "");
    ASSERT_TRUE(recorder->count.waitFor(1));
    chat->removeDelegate(recorder.get());
    auto events = recorder->snapshot();
    EXPECT_EQ(events[0].text, "  Bob |");
    EXPECT_EQ(events[0].code, KQErrorInvalidPasswordNULL);
    EXPECT_EQ(events[0].queue, queue);

    kqtest::Counter done;
    std::string seen;
    std::int64_t code = 0;
    std::shared_ptr<platform::DispatchQueue> ranOn;
    auto callbackQueue = platform::DispatchQueue::serial("registration-callback");
    // The locals are captured by reference and the counter is raised last, so they are all filled
    // in once waitFor returns.
    chat->asyncRegisterNewAccount(" 中文", "pw", [&](const std::string& u, const std::string& p, std::shared_ptr<KQError> e) {
        seen = u + "|" + p;
        code = e ? e->errorCode() : 0;
        ranOn = platform::DispatchQueue::current();
        done.increment();
    }, callbackQueue);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(seen, " 中文|pw");
    EXPECT_EQ(code, KQErrorInvalidUsernameChinese);
    EXPECT_EQ(ranOn, callbackQueue);
}

TEST_F(ChatTest, StoreUpgradesAndImportNeedTheirInputs) {
    EXPECT_FALSE(chat->upgradeDBFromSDKVersion("2.0", "3.0"));
    // Each pair leaves out one version, so either one missing is enough for a refusal.
    for (auto [from, to] : {std::pair{"", "3.0"}, std::pair{"2.0", ""}}) {
        auto error = chat->upgradeDBFromSDKVersion(from, to);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), KQErrorFailure);
    }
    // With empty login info there is no account to work for, so import and load both answer
    // KQErrorNotLogin.
    KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
    auto error = chat->importDataToNewDatabase();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
    error = chat->loadDataFromDatabase();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
}

}  // namespace

/*
 * Exercises the push manager and its options object against a REST server that records requests
 * and gives the replies a test chooses. A typical test sets a reply, calls the manager, then
 * checks three things: the result or error, the state the manager keeps, and the request that was
 * sent. The manager and the configuration are shared by the process, so the Push fixture signs an
 * account in and clears the manager around each test. The delegate structs store events under a
 * mutex and then raise a counter, which the tests wait on before they read. Events and completions
 * run on queues the tests supply, and syncing an empty block on such a queue waits for what was
 * put there before.
 */
#include <mutex>

#include "ChatFixture.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FakeHTTPServer.h"

using platform::Value;

namespace {

using Options = KQPushNotificationOptions;
// The mark for an hour that is not set. Zero can't serve for this, since it is a real hour.
constexpr std::uint64_t kUnset = Options::kUnsetHour;

// The value -1 marks a style or status that is not set, because 0 is a real setting for both.
TEST(PushOptions, FreshObjectAndWholeDayHours) {
    Options o;
    EXPECT_EQ(o.displayStyle(), -1);
    EXPECT_EQ(o.noDisturbStatus(), -1);
    EXPECT_EQ(o.noDisturbingStartH(), kUnset);
    EXPECT_EQ(o.noDisturbingEndH(), kUnset);
    EXPECT_FALSE(o.nickname().has_value());
    EXPECT_EQ(o.backupType(), "ios");
    EXPECT_FALSE(o.backupVersion().has_value());
    EXPECT_EQ(o.backupDataSize(), 0u);
    EXPECT_FALSE(o.backupPaths().has_value());
    EXPECT_EQ(o.backupTimeInterval(), 0);
    // The whole day reads 0 to 24, and stays so once read.
    o.setNoDisturbingStartH(22);
    o.setNoDisturbingEndH(7);
    // Status 0 is the whole day and overrules the hours 22 and 7 set just before.
    o.setNoDisturbStatus(0);
    EXPECT_EQ(o.noDisturbingStartH(), 0u);
    EXPECT_EQ(o.noDisturbingEndH(), 24u);
    // The reads above replaced the stored hours, so going to status 1 does not bring 22 and 7
    // back.
    o.setNoDisturbStatus(1);
    EXPECT_EQ(o.noDisturbingStartH(), 0u);
    EXPECT_EQ(o.noDisturbingEndH(), 24u);
}

// Push manager tests against a fake REST server that records each request.
class Push : public chattest::ChatTest {
protected:
    // The base fixture comes first. The name and token set here show up later in the request path
    // and the Authorization header. The manager is then cleared, and the empty block waits out
    // work still on its queue.
    void SetUp() override {
        ChatTest::SetUp();
        config->setAppkey("acme#chat");
        config->setLoginInfo(Value{{"username", "alice"}, {"password", "pw"}, {"token", "tk"}});
        push->clearPushManager();
        push->pushQueue()->sync([] {});
    }
    // Signs the account out before the clear, so that later tests start without one.
    void TearDown() override {
        config->setLoginInfo(Value::object());
        push->clearPushManager();
        push->pushQueue()->sync([] {});
    }
    // The reply stays in force for each request that follows until another is set; a test that
    // runs several cases sets it once.
    void answer(int code, Value body) { server.answer(code, std::move(body)); }
    // Gives the requests recorded since the last call and forgets them, so it also serves to drop
    // those of an earlier step.
    auto taken() { return server.taken(); }

    chattest::RecordingRestServer server;
    std::shared_ptr<KQConfigManager> config = KQConfigManager::shareManager();
    std::shared_ptr<KQPushManager> push = KQPushManager::sharedInstance();
};

TEST_F(Push, UserRecordsUpdateTheOptionsInPlace) {
    struct Case {
        const char* name;
        Value record;
        // The status is worked out from the record: 0 for the whole day, 1 for a period, 2 for
        // off.
        std::int64_t status, style;
        std::uint64_t start, end;
    };
    // With the switch on, 22 to 7 gives status 1 and 0 to 24 gives status 0. With it off or
    // missing, the status is 2 and a start hour of 3 is ignored. A missing style reads as 0, not
    // as the unset -1.
    const Case cases[] = {
        {"evening period", {{"notification_no_disturbing", true}, {"notification_no_disturbing_start", 22},
                            {"notification_no_disturbing_end", 7}, {"notification_display_style", 1}}, 1, 1, 22, 7},
        {"whole day", {{"notification_no_disturbing", true}, {"notification_no_disturbing_start", 0},
                       {"notification_no_disturbing_end", 24}}, 0, 0, 0, 24},
        {"switched off", {{"notification_no_disturbing", false}, {"notification_no_disturbing_start", 3}}, 2, 0, kUnset, kUnset},
        {"no key at all", Value::object(), 2, 0, kUnset, kUnset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        push->clearPushManager();
        // Taken after the clear and before the update. The update has to change this very object,
        // so that whoever holds it sees the new values.
        auto before = push->pushNotificationOptions();
        auto options = push->setPushNotificationOptionsWithDict(c.record);
        EXPECT_EQ(options, before);  // the same object
        EXPECT_EQ(options->noDisturbStatus(), c.status);
        EXPECT_EQ(options->displayStyle(), c.style);
        EXPECT_EQ(options->noDisturbingStartH(), c.start);
        EXPECT_EQ(options->noDisturbingEndH(), c.end);
    }

    // The nickname only from a non-empty text; the backup record only from an "ios" one.
    push->clearPushManager();
    auto o = push->setPushNotificationOptionsWithDict({{"nickname", "Al"}});
    // Neither part may take effect: the empty nickname leaves "Al", and the "android" type makes
    // the whole backup part be skipped, paths and size included.
    o = push->setPushNotificationOptionsWithDict({{"nickname", ""}, {"backup_paths", "a,b"}, {"backup_type", "android"},
                                                  {"backup_data_size", 9}});
    EXPECT_EQ(o->nickname(), "Al");
    EXPECT_FALSE(o->backupPaths().has_value());
    EXPECT_EQ(o->backupDataSize(), 0u);
    o = push->setPushNotificationOptionsWithDict({{"nickname", nullptr}, {"backup_paths", "u1,u2"}, {"backup_type", "ios"},
                                                  {"backup_data_size", 4096}, {"backup_time", 1700000000.75}});
    // A null nickname is treated like an empty one and keeps the former text.
    EXPECT_EQ(o->nickname(), "Al");
    EXPECT_EQ(o->backupPaths(), "u1,u2");
    EXPECT_EQ(o->backupDataSize(), 4096u);
    // Floats of this size are 128 apart, so 1700000000.75 becomes 1700000000 and the fraction is
    // lost.
    EXPECT_EQ(o->backupTimeInterval(), static_cast<double>(1700000000.75f));  // single precision
}

TEST_F(Push, IgnoredGroupsComeFromTheRecordAndAreStoredForTheAccount) {
    // The account's database has to be open before ids can be stored in it. A false result is the
    // good one here.
    ASSERT_FALSE(DXDBManager::openTessavoDatabaseWithAccount(std::string("alice")));
    // The group id is what follows the prefix, whose letter case doesn't matter. Only true values
    // count, so g1 and g3 are taken, while g2 and the nickname are not.
    auto ids = push->updateIgnoredGroupIds(Value{{"notification_ignore_g1", true}, {"Notification_Ignore_g3", true},
                                                 {"notification_ignore_g2", false}, {"nickname", "x"}});
    const std::vector<std::string> want = {"g1", "g3"};
    EXPECT_EQ(ids, want);
    EXPECT_EQ(push->ignoredGroupIds(), want);
    // The same list has to be in three places: the result, the manager's memory and the database.
    EXPECT_EQ(DXDBManager::sharedInstance()->fetchIgnoredGroupIdsForAccount("alice"), want);

    // No record keeps the list; a record without ignore keys empties it.
    EXPECT_FALSE(push->updateIgnoredGroupIds(std::nullopt).has_value());
    EXPECT_EQ(push->ignoredGroupIds(), want);
    push->clearPushManager();
    // The clear empties memory only. The stored list survives it, and the load below brings it
    // back.
    EXPECT_FALSE(push->ignoredGroupIds().has_value());
    EXPECT_EQ(push->loadIgnoredGroupIdsFromDatabase(), want);
    // An empty list is not the same as no value: this record says that no group is ignored, so
    // both memory and the database give up the old ids.
    EXPECT_EQ(push->updateIgnoredGroupIds(Value{{"nickname", "x"}}), std::vector<std::string>{});
    EXPECT_EQ(push->ignoredGroupIds(), std::vector<std::string>{});
    EXPECT_FALSE(push->loadIgnoredGroupIdsFromDatabase().has_value());  // nothing stored any more
    DXDBManager::closeTessavoDatabase();
}

TEST_F(Push, WritingOptionsSendsOnlyWhatIsSet) {
    // One reply serves all the cases. Its nickname differs from the one a case sends, which shows
    // that the options come from the reply.
    answer(200, {{"entities", Value::array({Value{{"nickname", "Server"}, {"notification_display_style", 1}}})}});
    struct Case {
        const char* name;
        std::function<void(Options&)> set;
        Value body;
    };
    // Status 0 is sent as a switched-on flag with the hours 0 and 24. Status 2 sends only the
    // flag, although the case sets a start hour of 3.
    const Case cases[] = {
        {"nickname only", [](Options& o) { o.setNickname("Ally"); }, {{"nickname", "Ally"}}},
        {"whole day", [](Options& o) { o.setNoDisturbStatus(0); },
         {{"notification_no_disturbing", true}, {"notification_no_disturbing_start", 0}, {"notification_no_disturbing_end", 24}}},
        {"off", [](Options& o) { o.setNoDisturbStatus(2); o.setNoDisturbingStartH(3); },
         {{"notification_no_disturbing", false}}},
        {"style and backup", [](Options& o) {
             // Zero is a style to send; only the unset -1 is left out of the body.
             o.setDisplayStyle(0);
             // Backup values bring "backup_type" with them, although the case doesn't set it. The
             // cases without backup values send no type.
             o.setBackupPaths("p1");
             o.setBackupDataSize(12);
             o.setBackupTimeInterval(2.5);
         },
         {{"notification_display_style", 0}, {"backup_data_size", 12}, {"backup_time", 2.5}, {"backup_paths", "p1"},
          {"backup_type", "ios"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto given = std::make_shared<Options>();
        c.set(*given);
        std::shared_ptr<KQError> error;
        auto inForce = push->updateServerPushNotification(given, &error);
        EXPECT_FALSE(error);
        ASSERT_TRUE(inForce);
        // The result is the manager's own options object, updated from the reply, and not the one
        // that was given.
        EXPECT_EQ(inForce, push->pushNotificationOptions());
        EXPECT_EQ(inForce->nickname(), "Server");  // from the reply's record
        auto sent = taken();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "PUT");
        EXPECT_EQ(sent[0].path, "/acme/chat/users/alice");
        EXPECT_EQ(sent[0].authorization, "Bearer tk");
        // Compares the whole body, so a key for an option that was not set would fail the case as
        // well.
        EXPECT_EQ(sent[0].body, c.body);
    }

    // A REST failure gives nothing and keeps the options.
    answer(500, {{"error", "boom"}});
    auto kept = push->pushNotificationOptions();
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(push->updateServerPushNotification(std::make_shared<Options>(), &error));
    EXPECT_TRUE(error);
    // The same object with the same nickname: the failed write changed nothing that callers may
    // already hold.
    EXPECT_EQ(push->pushNotificationOptions(), kept);
    EXPECT_EQ(kept->nickname(), "Server");
}

TEST_F(Push, WritingOptionsIsRefusedWithoutOptionsOrAccount) {
    std::shared_ptr<KQError> error;
    auto current = push->pushNotificationOptions();
    // A refusal gives back the options in force together with an error, whereas a REST failure
    // gives null.
    EXPECT_EQ(push->updateServerPushNotification(nullptr, &error), current);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorApnsInvalidOption);

    config->setLoginInfo(Value::object());
    // Cleared so that the error checked next is sure to come from the second call.
    error.reset();
    EXPECT_EQ(push->updateServerPushNotification(std::make_shared<Options>(), &error), current);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
    // Both refusals come before any request is made.
    EXPECT_TRUE(taken().empty());
}

TEST_F(Push, ReadingTheUserRecordGivesTheIgnoredGroups) {
    answer(200, {{"entities", Value::array({Value{{"notification_ignore_g7", true}, {"nickname", "Rec"}}})}});
    std::shared_ptr<KQError> error;
    auto ids = push->fetchIgnoreGroupIdsWithError(&error);
    EXPECT_FALSE(error);
    EXPECT_EQ(ids, std::vector<std::string>{"g7"});
    // The read gives only the ids as its result, but it also takes the rest of the record into the
    // options.
    EXPECT_EQ(push->pushNotificationOptions()->nickname(), "Rec");
    // Reading the record doesn't set this mark. A successful change of an ignored group, as in the
    // next test, does.
    EXPECT_FALSE(push->hasFetchedPushConfigFromServer());
    auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, "/acme/chat/users/alice");
    EXPECT_EQ(sent[0].authorization, "Bearer tk");

    answer(404, {{"error", "service_resource_not_found"}});
    EXPECT_FALSE(push->fetchIgnoreGroupIdsWithError(&error).has_value());
    ASSERT_TRUE(error);
    // The error text of the reply is passed on as the description, unlike in the group change
    // below, which puts its own text there.
    EXPECT_EQ(error->description(), "service_resource_not_found");
}

TEST_F(Push, IgnoringAGroupNeedsTheRecordInTheReply) {
    // The reply decides the list: g1 is in it because its value is true, g2 is not.
    answer(200, {{"entities", Value::array({Value{{"notification_ignore_g1", true}, {"notification_ignore_g2", false}}})}});
    std::shared_ptr<KQError> error;
    EXPECT_EQ(push->ignoreGroupPushNotification("g1", true, &error), std::vector<std::string>{"g1"});
    EXPECT_FALSE(error);
    EXPECT_TRUE(push->hasFetchedPushConfigFromServer());
    auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].path, "/acme/chat/users/alice");
    // Only the key of the group being changed is sent, not the whole list.
    EXPECT_EQ(sent[0].body, (Value{{"notification_ignore_g1", true}}));

    struct Case {
        const char* name;
        int status;
        Value reply;
        // The code is 0 when the request went through but the reply held no record. All the
        // failures share one description, so the code is what tells them apart.
        std::int64_t code;
    };
    const Case cases[] = {
        {"no record in the reply", 200, {{"entities", Value::array()}}, 0},
        {"a reply without keys", 200, Value::object(), 0},
        {"a REST failure", 500, {{"error", "down"}}, KQErrorFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.reply);
        EXPECT_FALSE(push->ignoreGroupPushNotification("g3", true, &error).has_value());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), c.code);
        EXPECT_EQ(error->description(), KQError::localizedDescriptionForKey("error.UpdateApnsFailed"));
        // The list is replaced only from a record, so g3 never gets in and g1 stays from the first
        // call.
        EXPECT_EQ(push->ignoredGroupIds(), std::vector<std::string>{"g1"});  // kept
    }
}

// Listens to both managers at once, so that their events land in one list and their order can be
// compared. The number in an event is the count of ids, with 0 also standing for no list.
struct PushOutcomes : KQPushManagerDelegate, KQChatManagerDelegate {
    void didIgnoreGroupPushNotification(const std::optional<std::vector<std::string>>& ids,
                                        std::shared_ptr<KQError>) override {
        add("push ignored " + std::to_string(ids ? ids->size() : 0));
    }
    void didFetchIgnoreGroupIds(const std::optional<std::vector<std::string>>& ids, std::shared_ptr<KQError>) override {
        add("push fetched " + std::to_string(ids ? ids->size() : 0));
    }
    void didUpdatePushOptions(std::shared_ptr<KQPushNotificationOptions> o, kqchat::Error) override {
        add("chat options " + o->nickname().value_or("-"));
    }
    // Stores the event before it raises the counter, so a test woken by the count finds the event
    // there. The lock is released first, because the woken test may take it at once.
    void add(std::string event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        count.increment();
    }
    std::mutex mutex;
    std::vector<std::string> events;
    kqtest::Counter count;
};

TEST_F(Push, AsynchronousFormsReportWhereAsked) {
    answer(200, {{"entities", Value::array({Value{{"nickname", "N"}, {"notification_ignore_g1", true}}})}});
    auto outcomes = std::make_shared<PushOutcomes>();
    auto queue = platform::DispatchQueue::serial("push-outcomes");
    push->addDelegate(outcomes, queue);
    chat->addDelegate(std::weak_ptr<KQChatManagerDelegate>(outcomes), queue);
    push->asyncIgnoreGroupPushNotification("g1", true);
    // Each wait ends before the next call is made, which fixes the order of the events compared at
    // the end.
    ASSERT_TRUE(outcomes->count.waitFor(1));
    push->asyncFetchIgnoreGroupIds();
    ASSERT_TRUE(outcomes->count.waitFor(2));
    chat->asyncUpdatePushOptions(std::make_shared<KQPushNotificationOptions>());
    ASSERT_TRUE(outcomes->count.waitFor(3));

    // Completion forms: on the given queue, with the outcome.
    std::optional<std::vector<std::string>> ids;
    push->asyncFetchIgnoreGroupIds(
        [&](const std::optional<std::vector<std::string>>& got, std::shared_ptr<KQError> e) {
            EXPECT_FALSE(e);
            EXPECT_EQ(platform::DispatchQueue::current(), queue);
            // Set before add raises the counter, so the list is complete when the wait for the
            // fourth event ends.
            ids = got;
            outcomes->add("completion");
        },
        queue);
    ASSERT_TRUE(outcomes->count.waitFor(4));
    // The count is raised inside the completion, so its block may still be returning. This lets it
    // finish before the locals it refers to go away.
    queue->sync([] {});
    push->removeDelegate(outcomes.get());
    chat->removeDelegate(outcomes.get());
    EXPECT_EQ(ids, std::vector<std::string>{"g1"});
    std::lock_guard lock(outcomes->mutex);
    // Four events in all: had the completion form also told the delegate, a fifth would be here.
    EXPECT_EQ(outcomes->events,
              (std::vector<std::string>{"push ignored 1", "push fetched 1", "chat options N", "completion"}));
}

TEST_F(Push, UnbindingEmptiesTheTokenOnTheAccount) {
    // Marks the device as bound without a request, so that the unbind has something to undo.
    push->setIsBindDevice(true);
    answer(500, {{"error", "down"}});
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(push->unbindDeviceWithError(&error));
    EXPECT_TRUE(error);
    // The mark goes only when the server has accepted the change, so a failed unbind can be tried
    // again.
    EXPECT_TRUE(push->isBindDevice());

    answer(200, {{"entities", Value::array()}});
    // Drops the failed request, so that the count below covers the second unbind alone.
    taken();
    EXPECT_TRUE(push->unbindDeviceWithError(&error));
    // The call itself has emptied the error left by the failed one; nothing in the test resets it.
    EXPECT_FALSE(error);
    EXPECT_FALSE(push->isBindDevice());
    auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    // Unbinding is an ordinary write to the user record, with both values sent as empty texts.
    EXPECT_EQ(sent[0].body, (Value{{"device_token", ""}, {"notifier_name", ""}}));
}

// Writes each event as its name and the error code, with 0 for no error, so a whole run can be
// compared as a list of texts.
struct BindOutcomes : KQPushManagerDelegate {
    void didBindDeviceWithError(std::shared_ptr<KQError> e) override { add("bind", e); }
    void didUnbindDeviceWithError(std::shared_ptr<KQError> e) override { add("unbind", e); }
    void didRegisterDeviceWithToken(const std::optional<std::string>& token, std::shared_ptr<KQError>) override {
        // The error of a registration is left out on purpose of the text: such an event ends in 0
        // even when the registration failed.
        add("register " + token.value_or("-"), nullptr);
    }
    void add(const std::string& event, const std::shared_ptr<KQError>& e) {
        {
            std::lock_guard lock(mutex);
            events.push_back(event + " " + std::to_string(e ? e->errorCode() : 0));
        }
        count.increment();
    }
    std::mutex mutex;
    std::vector<std::string> events;
    kqtest::Counter count;
};

// The asynchronous bind and unbind: events to the delegates, or the completion on its queue.
TEST_F(Push, AsynchronousBindAndUnbindReport) {
    auto outcomes = std::make_shared<BindOutcomes>();
    auto queue = platform::DispatchQueue::serial("push-bind-outcomes");
    push->addDelegate(outcomes, queue);
    push->asyncBindDevice();  // nobody signed in: refused, nothing sent
    ASSERT_TRUE(outcomes->count.waitFor(1));
    answer(200, {{"entities", Value::array()}});
    push->setIsBindDevice(true);
    push->asyncUnbindDevice();
    ASSERT_TRUE(outcomes->count.waitFor(2));
    // The mark is already off when the delegate is told, so a delegate can rely on it.
    EXPECT_FALSE(push->isBindDevice());

    answer(500, {{"error", "down"}});
    push->setIsBindDevice(true);
    push->asyncUnbindDevice(
        [&](std::shared_ptr<KQError> e) {
            EXPECT_EQ(platform::DispatchQueue::current(), queue);
            // Goes into the same list as the delegate events, which would show an extra "unbind"
            // had the completion form sent one.
            outcomes->add("unbind completion", e);
        },
        queue);
    ASSERT_TRUE(outcomes->count.waitFor(3));
    EXPECT_TRUE(push->isBindDevice());  // a failed unbind keeps the binding
    queue->sync([] {});
    push->removeDelegate(outcomes.get());
    auto sent = taken();
    // The two unbinds, one accepted and one failed. The refused bind did not send anything.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.path, "/acme/chat/users/alice");
        EXPECT_EQ(request.body, (Value{{"device_token", ""}, {"notifier_name", ""}}));
    }
    std::lock_guard lock(outcomes->mutex);
    EXPECT_EQ(outcomes->events,
              (std::vector<std::string>{"bind " + std::to_string(KQErrorNotLogin), "unbind 0",
                                        "unbind completion 500"}));  // the REST error
}

// Signed out, a token the system delivers is registered but not bound.
TEST_F(Push, ADeliveredTokenIsNotBoundWhenSignedOut) {
    auto outcomes = std::make_shared<BindOutcomes>();
    auto queue = platform::DispatchQueue::serial("push-token-outcomes");
    push->addDelegate(outcomes, queue);
    answer(503, {{"error", "unavailable"}});  // a failed registration leaves later ones free
    taken();
    push->applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::UIApplication::sharedApplication(),
                                                                      {0xde, 0x1e});
    // Ready means that the system delivered a token; it does not depend on the 503 that the
    // registration gets.
    EXPECT_TRUE(push->isDeviceTokenReady());
    // The order of the two waits matters: the first lets the registration finish and hand out its
    // event, the second lets the delegate receive it. The other way round, the event could still
    // be missing.
    push->pushQueue()->sync([] {});
    queue->sync([] {});
    push->removeDelegate(outcomes.get());
    // A bind would be a PUT to the user record, while a registration is a POST to the device list,
    // so the method is enough to tell them apart.
    for (const auto& request : taken()) EXPECT_NE(request.method, "PUT");
    std::lock_guard lock(outcomes->mutex);
    EXPECT_EQ(outcomes->events, std::vector<std::string>{"register de1e 0"});  // and no bind
}

TEST_F(Push, BindingNeedsASignedInAccount) {
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(push->bindDeviceWithError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
    EXPECT_TRUE(taken().empty());
    EXPECT_FALSE(push->hasRebindTimer());  // a refusal is not retried

    // Bound already: nothing is checked or sent.
    push->setIsBindDevice(true);
    // Succeeds with nobody signed in, because the mark is looked at before the account is.
    EXPECT_TRUE(push->bindDeviceWithError(&error));
    push->clearPushManager();
    // The clear drops the mark too, so one account's binding doesn't carry over to the next.
    EXPECT_FALSE(push->isBindDevice());
}

// The steps have to stay in this order. Once a registration succeeds the later ones in the process
// are refused, so the failure and the empty token must come first.
TEST_F(Push, RegistrationSavesTheTokenOnceAProcess) {
    answer(503, {{"error", "unavailable"}});
    std::shared_ptr<KQError> error;
    EXPECT_FALSE(push->registerDeviceToken("aa01", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorFailure);  // the REST error's code
    // The code comes from the REST error, but the description is the manager's own text for a
    // failed registration.
    EXPECT_EQ(error->description(), KQError::localizedDescriptionForKey("error.UnregisterDevice"));
    EXPECT_FALSE(push->hasRegisteredDevice());
    auto sent = taken();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/acme/chat/devices");
    EXPECT_EQ(sent[0].body.value("model", ""), "ios");
    EXPECT_EQ(sent[0].body.value("token", ""), "aa01");
    // The token serves as the device's name as well.
    EXPECT_EQ(sent[0].body.value("name", ""), "aa01");
    EXPECT_TRUE(sent[0].body.contains("sdk_version"));
    EXPECT_TRUE(sent[0].body.contains("os_version"));

    // No token: no request, no error, not registered.
    error.reset();
    // False without an error: the caller can tell "nothing to do" from a failure only by the empty
    // error.
    EXPECT_FALSE(push->registerDeviceToken("", &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(taken().empty());

    // A device the service knows already counts as registered.
    answer(400, {{"error", "duplicate_unique_property_exists"}});
    // Set so that the check after the registration can see it being taken back.
    push->setIsBindDevice(true);
    EXPECT_TRUE(push->registerDeviceToken("bb02", &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(push->hasRegisteredDevice());
    // The token is stored in the user defaults as well as in the manager, where the next line
    // looks.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(KQPushManager::kDeviceTokenDefaultsKey), "bb02");
    EXPECT_EQ(push->deviceToken(), "bb02");
    EXPECT_FALSE(push->isBindDevice());  // a new token must be bound again

    // Later registrations in this process are refused.
    taken();
    EXPECT_FALSE(push->registerDeviceToken("cc03", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorTooManyOperations);
    EXPECT_TRUE(taken().empty());
}

TEST_F(Push, TokenTextAndRetryDelays) {
    // Two lower-case hex digits a byte, with leading zeros kept: 0x0a gives "0a" and 0x00 gives
    // "00".
    EXPECT_EQ(KQPushManager::_extractTokenFromRawData({0x0a, 0xff, 0x00, 0x7c}), "0aff007c");
    EXPECT_EQ(KQPushManager::_extractTokenFromRawData({}), "");
    // An injected source gives the delay; the ranges go with the failed attempts.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
    push->setRandomSource([&](std::uint64_t low, std::uint64_t high) {
        asked.emplace_back(low, high);
        return high + 5;  // out of range: held to it
    });
    // Called for its side effect: it starts the attempts over, so that the first delay asked for
    // is from the range 1 to 6. The outcome doesn't matter.
    push->unbindDeviceWithError(nullptr);
    // The source answers 6 + 5 = 11, which is held to 6. The next two answers, 65 and 605, are
    // held to 60 and 600 in the same way.
    EXPECT_EQ(push->_getBindDeviceDelay(), 6);
    EXPECT_EQ(push->_getBindDeviceDelay(), 60);
    EXPECT_EQ(push->_getBindDeviceDelay(), 600);
    // Puts the built-in source back. The injected one refers to a local list and must not stay in
    // the shared manager after the test.
    push->setRandomSource(nullptr);
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 6}, {6, 60}, {60, 600}}));
    // A pending rebind on push_queue; unbinding cancels it and starts the delays over.
    push->pushQueue()->sync([&] { push->rebindAfterTimeInterval(600); });
    EXPECT_TRUE(push->hasRebindTimer());
    push->unbindDeviceWithError(nullptr);
    EXPECT_FALSE(push->hasRebindTimer());
    EXPECT_EQ(push->bindDeviceRetryTime(), 0u);
    struct Range { double low, high; };
    // From the third attempt on, the range stays at 60 to 600.
    const Range ranges[] = {{1, 6}, {6, 60}, {60, 600}, {60, 600}};
    for (const Range& r : ranges) {
        const double d = push->_getBindDeviceDelay();
        EXPECT_GE(d, r.low);
        EXPECT_LE(d, r.high);
        // The cast to long drops a fraction, so the two sides are equal only for a whole number.
        EXPECT_EQ(d, static_cast<double>(static_cast<long>(d)));  // whole seconds
    }
    // Asking for a delay is what counts as an attempt: four calls since the unbind give 4.
    EXPECT_EQ(push->bindDeviceRetryTime(), 4u);
}

// Keeps whole payloads where the other delegates keep texts. Tokens and errors are added under one
// lock, so the same index in both lists belongs to one event.
struct PushRecorder : KQPushManagerDelegate {
    void didReceiveRemoteNotification(const Value& info) override {
        { std::lock_guard lock(mutex); notifications.push_back(info); }
        count.increment();
    }
    void didRegisterDeviceWithToken(const std::optional<std::string>& token, std::shared_ptr<KQError> e) override {
        { std::lock_guard lock(mutex); tokens.push_back(token); errors.push_back(e); }
        count.increment();
    }
    std::mutex mutex;
    std::vector<Value> notifications;
    std::vector<std::optional<std::string>> tokens;
    std::vector<std::shared_ptr<KQError>> errors;
    kqtest::Counter count;
};

// Needs no server or account, because the hooks it calls only pass on what the system reports.
TEST(PushManager, ApplicationHooksReachTheDelegates) {
    auto push = KQPushManager::sharedInstance();
    auto recorder = std::make_shared<PushRecorder>();
    auto queue = platform::DispatchQueue::serial("push-delegate");
    push->addDelegate(recorder, queue);
    auto app = platform::UIApplication::sharedApplication();

    // A launch without options, or with unrelated ones as on the next line, is accepted but gives
    // the delegates nothing.
    EXPECT_TRUE(push->applicationWillFinishLaunchingWithOptions(app, std::nullopt));
    EXPECT_TRUE(push->applicationDidFinishLaunchingWithOptions(app, Value{{"other", 1}}));
    // Only this inner value should reach the delegate, not the launch options wrapped around it.
    const Value payload = {{"aps", {{"alert", "hi"}}}, {"f", "bob"}};
    EXPECT_TRUE(push->applicationDidFinishLaunchingWithOptions(
        app, Value{{KQPushManager::kRemoteNotificationKey, payload}}));
    // The completion handler must not be called by the hook, so calling it fails the test.
    push->applicationDidReceiveRemoteNotification(app, Value{{"n", 2}}, [](std::uint64_t) { ADD_FAILURE(); });
    // One notification from the launch options and one from the hook for a running application.
    ASSERT_TRUE(recorder->count.waitFor(2));

    // The failure reaches the delegates as a registration without a token, and the system's code
    // 3010 is kept as the error's code.
    push->applicationDidFailToRegisterForRemoteNotificationsWithError(app, platform::Error{"push", 3010, "no token"});
    EXPECT_FALSE(push->isDeviceTokenReady());
    ASSERT_TRUE(recorder->count.waitFor(3));
    // Lets anything still queued for the delegate arrive, so that an event too many would show in
    // the sizes below.
    queue->sync([] {});
    push->removeDelegate(recorder.get());
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->notifications.size(), 2u);  // the options without a notification sent none
    EXPECT_EQ(recorder->notifications[0], payload);
    EXPECT_EQ(recorder->notifications[1], (Value{{"n", 2}}));
    ASSERT_EQ(recorder->tokens.size(), 1u);
    EXPECT_FALSE(recorder->tokens[0].has_value());
    ASSERT_TRUE(recorder->errors[0]);
    EXPECT_EQ(recorder->errors[0]->errorCode(), 3010);
}

}  // namespace

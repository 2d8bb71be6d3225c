// The kit's message builders against the local messaging service: each hands one message with
// one body to the real chat manager, signed in, and a second member on a plain stream sees what
// arrives. Also the helper's start-up path (notification forwarding, remote-notification
// registration, delegate registration) and its automatic sign-in alerts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "app/chatkit/KitFixtures.h"
#include "chatkit/helper/NSObject+TessaVo.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/testing/Driver.h"
#include "support/ChatEventRecorder.h"
#include "support/MessagingServiceConfig.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;

// Accounts on the service carry this key as a prefix: the fixture creates "acme#kit_ann", while
// the chat manager signs in with just "ann".
constexpr const char* kAppkey = "acme#kit";
constexpr const char* kSmile = "\xF0\x9F\x98\x83";  // U+1F603, whose text code is "[:D]"

// Records the upload progress it is told.
struct ProgressRecorder : IKQChatProgressDelegate {
    void setProgress(float progress, const std::shared_ptr<KQMessage>&, const std::shared_ptr<IKQMessageBody>&) override {
        // The lock allows progress to be reported from a thread other than the one that reads it.
        std::lock_guard lock(mutex);
        values.push_back(progress);
    }
    // Returns a copy made under the lock, so the caller can examine it while further values are
    // still being appended.
    std::vector<float> seen() {
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<float> values;
};

// The first quantisation value of a JPEG file's first table: libjpeg's scaling of 16 by the
// quality it was written at.
int firstQuantisationValue(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = bytes.find("\xFF\xDB");
    if (at == std::string::npos || at + 5 >= bytes.size()) return -1;
    return static_cast<unsigned char>(bytes[at + 5]);  // marker, length (2), precision/id, first value
}
// Integer arithmetic throughout, as the division must truncate the way libjpeg's does. Quality 30
// gives scale 5000 / 30 = 166 and (2656 + 50) / 100 = 27; quality 50 gives scale 100 and 16;
// quality 15 gives scale 333 and 53. Quality must be above zero, and the floor of 1 covers quality
// 100, whose scale is 0.
int expectedFirstQuantisationValue(int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return std::max(1, (16 * scale + 50) / 100);
}

// The app, the service, ann's sign-in and bob's stream are built once and shared by all the tests,
// while the driver and the event recorder are new for each. A test that signs ann out or adds a
// delegate therefore has to undo it before it ends.
class MessageBuilderPeer : public ::testing::Test {
protected:
    // The order matters: the app exists before its clock is replaced, the service runs before
    // accounts are created on it, and the SDK configuration points at that service before the SDK
    // registers and ann signs in. A failed ASSERT returns at once, leaving the later members null.
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        app_ = new kit::KitApp();
        // The sends' waits run on real time here: the system clock instead of the app's manual one.
        platform::Clock::install(nullptr);
        service_ = new peers::MessagingService();
        ASSERT_TRUE(service_->start()) << service_->lastError();
        ASSERT_TRUE(service_->createAccount("acme#kit_ann", "pw-a"));
        ASSERT_TRUE(service_->createAccount("acme#kit_bob", "pw-b"));
        kqtest::useMessagingService(*KQSDKConfigModel::shareSDKConfig(), *service_);
        // Registration returns an error object, so a null result is the success case.
        ASSERT_FALSE(TessaVo::sharedInstance()->registerSDKWithAppKey(kAppkey));
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
        KQConfigManager::shareManager()->cleanAllServersHosts();
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(chat()->loginWithUsername("ann", "pw-a", &error)) << (error ? error->description() : "");
        // Bob signs in on the stream with the full account name, prefix included, unlike ann, who
        // goes through the chat manager.
        bob_ = kqtest::PeerClient::signIn(*service_, "acme#kit_bob", "pw-b", "desk");
        ASSERT_TRUE(bob_);
    }
    // Takes things down in reverse dependency: ann signs out and bob disconnects while the service
    // still exists, and the database is closed before the app is deleted. The check on bob_ covers
    // a set-up that stopped before he signed in.
    static void TearDownTestSuite() {
        if (chat()->loginState() != KQChatManager::kLoginStateIdle) chat()->logoffWithUnbindDeviceToken(false, nullptr);
        if (bob_) bob_->stream->disconnect();
        bob_.reset();
        DXDBManager::closeTessavoDatabase();
        delete service_;
        delete app_;
    }

    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }

    // The recorder joins the shared chat manager for one test only. It is therefore already
    // included in any delegate count a test takes as its starting point.
    void SetUp() override { chat()->addDelegate(events, nullptr); }
    void TearDown() override { chat()->removeDelegate(events.get()); }

    // Serves the main queue until the chat manager has told its delegates how the message's
    // send ended (by then the message carries its final id); that send's error code.
    std::optional<std::int64_t> settled(const std::shared_ptr<KQMessage>& m) {
        std::optional<std::int64_t> code;
        platform::RunLoop::main().runUntil(
            [&] {
                for (const auto& e : events->events())
                    if (e.message == m) code = e.code;
                return code.has_value();
            },
            60s);
        return code;
    }
    // The JSON payload bob received in the stanza with the message's id.
    static Value atBob(const std::optional<std::string>& id) {
        auto got = bob_->waitForMessage(
            [&](const XMPPMessage& m) { return m.isChatMessageWithBody() && id && m.elementID() == *id; });
        return got ? Value::parse(got->body(), nullptr, false) : Value();
    }
    std::string scratch(const std::string& name) const { return app_->app().home() + "/" + name; }

    // Initialised when gtest constructs the fixture object for a test, which is after
    // SetUpTestSuite has set app_.
    ui::test::Driver drv{app_->app()};
    // A new recorder for each test keeps the events of an earlier send out of settled().
    const std::shared_ptr<kqtest::ChatEventRecorder> events =
        kqtest::ChatEventRecorder::answeringAll({KQChatManagerChatDelegate::kDidSendMessage});

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. They are
    // static because those functions run without a fixture object.
    static kit::KitApp* app_;
    static peers::MessagingService* service_;
    static std::shared_ptr<kqtest::PeerClient> bob_;
};

kit::KitApp* MessageBuilderPeer::app_ = nullptr;
peers::MessagingService* MessageBuilderPeer::service_ = nullptr;
std::shared_ptr<kqtest::PeerClient> MessageBuilderPeer::bob_;

TEST_F(MessageBuilderPeer, TextAndLocationLeaveWithTheirFieldsAndEmojiAsCodes) {
    struct Case {
        // Building a message also sends it, so each case holds a function and the send happens
        // only when the loop reaches that case.
        std::function<std::shared_ptr<KQMessage>()> build;
        // Just the keys to be checked; other keys in the received body are tolerated.
        Value body;
        std::optional<Value> ext;
        bool encrypted;
        std::int64_t type;
    } cases[] = {
        {[] { return VelkSDKHelper::sendTextMessage(chat(), std::string("hi ") + kSmile + "!", "Bob", 0, false, std::nullopt); },
         {{"type", "txt"}, {"msg", "hi [:D]!"}}, std::nullopt, false, 0},
        {[] { return VelkSDKHelper::sendTextMessage(chat(), "robot", "bob", 0, false, Value{{"em_robot", {{"id", 7}}}}); },
         {{"type", "txt"}, {"msg", "robot"}}, Value{{"em_robot", {{"id", 7}}}}, false, 0},
        {[] { return VelkSDKHelper::sendLocationMessageWithLatitude(chat(), 31.25, 121.5, "Bund 1", "bob", 0, false, std::nullopt); },
         {{"type", "loc"}, {"addr", "Bund 1"}, {"lat", 31.25}, {"lng", 121.5}}, std::nullopt, false, 0},
    };
    for (auto& c : cases) {
        auto m = c.build();
        ASSERT_TRUE(m);
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(m->to(), "bob") << "the receiver lower-cased";
        EXPECT_EQ(m->requireEncryption(), c.encrypted);
        EXPECT_EQ(m->messageType(), c.type);
        EXPECT_EQ(m->ext(), c.ext);
        ASSERT_EQ(m->messageBodies().size(), 1u);
        // Must come before messageId() is read below, or bob would be asked for an id that can
        // still change.
        EXPECT_EQ(settled(m), 0);
        EXPECT_EQ(m->deliveryState(), KQMessageDeliveryStateDelivered);
        auto payload = atBob(m->messageId());
        ASSERT_TRUE(payload.is_object());
        ASSERT_EQ(payload["bodies"].size(), 1u) << payload.dump();
        for (const auto& [key, value] : c.body.items()) EXPECT_EQ(payload["bodies"][0][key], value) << key;
        // Without an extension, a payload that lacks "ext" and one that carries it empty are both
        // accepted.
        if (c.ext) EXPECT_EQ(payload["ext"], *c.ext);
        else EXPECT_FALSE(payload.contains("ext") && !payload["ext"].empty()) << payload.dump();
    }

    // The encryption flag is the caller's (whether this service takes such messages is the
    // chat manager's business).
    EXPECT_TRUE(VelkSDKHelper::sendTextMessage(chat(), "sealed", "bob", 0, true, std::nullopt)->requireEncryption());
}

TEST_F(MessageBuilderPeer, PictureLeavesAsImageJpgAtTheQualityAsked) {
    // The chat manager writes the JPEG at half the options' quality.
    struct Case {
        // Empty selects the overload that takes no quality, whose default is expected to be 0.6.
        std::optional<float> quality;
        // Half the option as a percentage: 0.6 gives 30, 1.0 gives 50 and 0.3 gives 15. The first
        // table value in the file should then be 27, 16 and 53 respectively, so the three cases
        // can be told apart.
        int jpegQuality;
    } cases[] = {{std::nullopt, 30}, {1.0f, 50}, {0.3f, 15}};
    for (const auto& c : cases) {
        // One recorder per picture, so the last value seen belongs to this send and not to the
        // previous one.
        auto progress = std::make_shared<ProgressRecorder>();
        auto picture = ui::UIImage::imageWithData(kit::pngData(64, 48, 0xFF208040));
        auto m = c.quality ? VelkSDKHelper::sendImageMessageWithImage(chat(), picture, "bob", 0, false, std::nullopt, *c.quality, progress)
                           : VelkSDKHelper::sendImageMessageWithImage(chat(), picture, "bob", 0, false, std::nullopt, progress);
        EXPECT_EQ(settled(m), 0);
        EXPECT_EQ(m->deliveryState(), KQMessageDeliveryStateDelivered);
        auto body = std::dynamic_pointer_cast<KQImageMessageBody>(m->messageBodies().front());
        ASSERT_TRUE(body);
        EXPECT_EQ(body->image()->displayName(), "image.jpg");
        ASSERT_TRUE(body->image()->imageOptions());
        // The expected value is widened from float as well: 0.3f as a double is not equal to the
        // literal 0.3, so comparing with the latter would fail.
        EXPECT_EQ(body->image()->imageOptions()->compressionQuality(), double(c.quality.value_or(0.6f)));
        EXPECT_TRUE(body->thumbnailLocalPath()) << "the body makes its own thumbnail";
        ASSERT_TRUE(body->image()->localPath());
        // Reads the quality back from the written file, which shows that the option reached the
        // encoder and was not merely stored on the body.
        EXPECT_EQ(firstQuantisationValue(*body->image()->localPath()), expectedFirstQuantisationValue(c.jpegQuality));
        const auto seen = progress->seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1.0f);
        auto payload = atBob(m->messageId());
        EXPECT_EQ(payload["bodies"][0]["type"], "img");
        EXPECT_EQ(payload["bodies"][0]["filename"], "image.jpg");
    }
}

TEST_F(MessageBuilderPeer, VoiceKeepsItsDurationAndLeavesAsAudio) {
    const std::string path = scratch("rec.amr");
    kit::writeText(path, "#!AMR\n" + std::string(320, '\x3c'));
    auto progress = std::make_shared<ProgressRecorder>();
    // The duration is the caller's argument. The same 7 has to appear on the local body and as
    // "length" in what bob receives.
    auto m = VelkSDKHelper::sendVoiceMessageWithLocalPath(chat(), path, 7, "bob", 0, false, std::nullopt, progress);
    auto body = std::dynamic_pointer_cast<KQVoiceMessageBody>(m->messageBodies().front());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->duration(), 7);
    EXPECT_EQ(body->displayName(), "audio");
    EXPECT_EQ(settled(m), 0);
    EXPECT_EQ(m->deliveryState(), KQMessageDeliveryStateDelivered);
    ASSERT_FALSE(progress->seen().empty());
    EXPECT_EQ(progress->seen().back(), 1.0f);
    auto payload = atBob(m->messageId());
    EXPECT_EQ(payload["bodies"][0]["type"], "audio");
    EXPECT_EQ(payload["bodies"][0]["filename"], "audio");
    EXPECT_EQ(payload["bodies"][0]["length"], 7);
}

TEST_F(MessageBuilderPeer, VideoIsNamedByTheURLsRelativePath) {
    // The four cases in turn: escapes are decoded, host and query are dropped, a bare path passes
    // through, and a path with an invalid escape comes back undecoded.
    EXPECT_EQ(VelkSDKHelper::relativePathOfURL("file:///tmp/a%20b.mp4"), "/tmp/a b.mp4");
    EXPECT_EQ(VelkSDKHelper::relativePathOfURL("file://localhost/tmp/c.mp4?x=1"), "/tmp/c.mp4");
    EXPECT_EQ(VelkSDKHelper::relativePathOfURL("/tmp/d.mp4"), "/tmp/d.mp4");
    EXPECT_EQ(VelkSDKHelper::relativePathOfURL("file:///tmp/bad%zz.mp4"), "/tmp/bad%zz.mp4");

    const std::string path = scratch("clip one.mp4");
    kit::writeText(path, std::string(2048, '\x11'));
    // The file on disk has a space in its name and the URL has %20, so the file is found only if
    // the path is decoded. The null progress delegate shows that a send can do without one.
    auto m = VelkSDKHelper::sendVideoMessageWithURL(chat(), "file://" + scratch("clip%20one.mp4"), "bob", 0, false,
                                                    std::nullopt, nullptr);
    auto body = std::dynamic_pointer_cast<KQVideoMessageBody>(m->messageBodies().front());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->displayName(), "video.mp4");
    ASSERT_TRUE(body->localPath());
    EXPECT_EQ(fs::file_size(*body->localPath()), 2048u) << "the file was taken";
    EXPECT_EQ(settled(m), 0);
    auto payload = atBob(m->messageId());
    EXPECT_EQ(payload["bodies"][0]["type"], "video");
    EXPECT_EQ(payload["bodies"][0]["filename"], "video.mp4");
}

TEST_F(MessageBuilderPeer, RegisteringTwiceLeavesOneDelegate) {
    struct Listener : KQChatManagerDelegate {};
    auto listener = std::make_shared<Listener>();
    // Counts are compared with this starting value because the fixture's recorder is already
    // registered.
    const auto before = chat()->delegates()->count();
    registerTessaVoNotification(chat(), listener);
    registerTessaVoNotification(chat(), listener);
    // The lite form shares the delegate list with the full one, so this third registration of the
    // same object adds nothing either.
    registerTessaVoLiteNotification(chat(), listener);
    EXPECT_EQ(chat()->delegates()->count(), before + 1);
    unregisterTessaVoNotification(chat(), listener.get());
    EXPECT_EQ(chat()->delegates()->count(), before);
    // The listener is already gone here; removing an absent delegate has to leave the count as it
    // is.
    unregisterTessaVoLiteNotification(chat(), listener.get());
    EXPECT_EQ(chat()->delegates()->count(), before);
}

TEST_F(MessageBuilderPeer, StartUpReportsAnAutomaticSignInThatCannotStartAndForwardsTheLifeCycle) {
    auto app = ui::UIApplication::sharedApplication();
    // A non-zero badge, so that the 0 expected after launch proves it was reset.
    app->setApplicationIconBadgeNumber(5);
    auto helper = VelkSDKHelper::shareHelper();
    EXPECT_EQ(helper, VelkSDKHelper::shareHelper());
    EXPECT_EQ(ui::UINavigationBar::appearance().value(&ui::UINavigationBar::setBarTintColor),
              std::optional<std::optional<ui::UIColor>>(ui::UIColor::whiteColor()));
    EXPECT_FALSE(helper->isShowingimagePicker());

    // Launched with automatic sign-in on but nothing stored to sign in with: the sign-in fails
    // before it starts, the helper says so and posts the signed-out state.
    std::shared_ptr<KQError> error;
    // Ann is signed in by the fixture, and the launch below needs a signed-out manager with
    // nothing stored.
    ASSERT_TRUE(chat()->logoffWithUnbindDeviceToken(false, &error)) << error->description();
    DXDBManager::updateLoginInfo(Value::object());
    // The setting is turned on both in the database and on the live manager before the helper
    // launches.
    chat()->saveAutoLoginEnabledToDB(true);
    chat()->setIsAutoLoginEnabled(true);
    std::vector<bool> states;
    // Observing starts before the launch so that a notice posted during the call is not missed. A
    // notice without an object is recorded as false.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "loginStateChange", nullptr, nullptr, [&](const platform::Notification& n) {
            states.push_back(n.object && *std::static_pointer_cast<bool>(n.object));
        });

    const auto before = chat()->delegates()->count();
    helper->tessavoApplication(TessaVo::sharedInstance(), app, Value::object(), kAppkey, "cert", Value::object());
    EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
    EXPECT_EQ(app->userNotificationTypes(), 7);
    EXPECT_TRUE(app->isRegisteredForRemoteNotifications());
    // The one delegate added is the helper itself, which is removed again at the end of the test.
    EXPECT_EQ(chat()->delegates()->count(), before + 1);
    EXPECT_TRUE(chat()->isAutoFetchBuddyList());
    ASSERT_TRUE(drv.waitUntil([] {
        const auto alert = ui::UIAlertView::visibleAlert();
        return alert && alert->message() == "Automatic sign-in failed";
    }, 30s));
    // Exactly one notice is expected; a second one, even with the same state, would fail here.
    EXPECT_EQ(states, std::vector<bool>{false});
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    drv.settle();
    // The observer holds a reference to the local vector, so it has to be removed before the
    // function returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The failed attempt is expected to switch the setting off.
    EXPECT_FALSE(chat()->isAutoLoginEnabled());
    // Signed in again for the tests that follow.
    ASSERT_TRUE(chat()->loginWithUsername("ann", "pw-a", &error)) << error->description();

    // Going to the background begins the facade's background task; coming back ends it.
    auto facade = TessaVo::sharedInstance();
    // The test moves only the app between states; the task appearing on the facade shows that the
    // change was passed on to it.
    drv.enterBackground();
    // Kept in a local so the same task can be checked after the return to the foreground.
    const auto task = facade->backgroundTaskId();
    ASSERT_NE(task, platform::UIBackgroundTaskInvalid);
    EXPECT_TRUE(app->isBackgroundTaskRunning(task));
    drv.enterForeground();
    EXPECT_FALSE(app->isBackgroundTaskRunning(task));
    // The helper is a shared object that outlives this test, so it would otherwise go on receiving
    // the chat manager's events in later tests.
    unregisterTessaVoLiteNotification(chat(), helper.get());
}

TEST_F(MessageBuilderPeer, AutomaticSignInAlertsAndStateNotice) {
    // The callbacks are called directly on the helper, so no real sign-in takes place and ann's
    // session is left alone.
    auto helper = VelkSDKHelper::shareHelper();
    std::vector<bool> states;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "loginStateChange", nullptr, nullptr, [&](const platform::Notification& n) {
            states.push_back(n.object && *std::static_pointer_cast<bool>(n.object));
        });
    auto failure = std::make_shared<KQError>(1005, "authentication failed");
    struct Case {
        bool will;
        bool fails;
        const char* message;
        // Only a sign-in that fails before starting posts a state notice. A failure reported
        // afterwards shows the same alert but posts nothing.
        std::vector<bool> notices;
    } cases[] = {
        {true, true, "Automatic sign-in failed", {false}},
        {true, false, "Signing in automatically...", {}},
        {false, true, "Automatic sign-in failed", {}},
        {false, false, "Signed in automatically", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared before the callback, so the notices compared below come from this case alone.
        states.clear();
        // A null error stands for success in both callbacks.
        if (c.will) helper->willAutoLoginWithInfo(std::nullopt, c.fails ? failure : nullptr);
        else helper->didAutoLoginWithInfo(std::nullopt, c.fails ? failure : nullptr);
        auto alert = ui::UIAlertView::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Prompt");
        EXPECT_EQ(alert->message(), c.message);
        EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
        EXPECT_EQ(states, c.notices);
        // The alert must be gone before the next case, or visibleAlert() could return this one
        // instead of the new one.
        ASSERT_TRUE(drv.tapAlertButton("OK"));
        drv.settle();
    }
    // Ends the observer's hold on the local vector before it goes out of scope.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace

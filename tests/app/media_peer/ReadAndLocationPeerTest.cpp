// The read manager and the location screen on the real chat engine, signed in to the local
// messaging service: what ann's builders send reaches bob (a plain stream), and bob sends the
// same payload back, so that ann's engine receives, stores and downloads it as any incoming
// message. The picture is fetched whole from the service's file store and opened in the
// browser; the voice plays and its played mark reaches the stored message; the location is
// picked on the screen, sent, and shown read-only when it comes back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "app/chatkit/KitFixtures.h"
#include "chatkit/base/KQNavigationController.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "chatkit/device/KQVoiceConverter.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "chatkit/location/VelkLocationViewController.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "chatkit/messages/VelkMessageReadManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/DevicePosition.h"
#include "platform/media/AVAudioPlayer.h"
#include "platform/media/WaveFile.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"
#include "support/ChatEventRecorder.h"
#include "support/MessagingServiceConfig.h"
#include "support/PeerClient.h"
#include "support/ProcessNetwork.h"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
using platform::Value;

// Account names on the service are this key, an underscore and the short name: "ann" signs in to
// the engine as "ann", but is created and addressed as "acme#media_ann".
constexpr const char* kAppkey = "acme#media";

// The location screen's delegate as the chat screen is one: it builds and sends the message.
struct ChatSide : KQLocationViewDelegate {
    // Null until the screen calls the delegate. The test then waits on this very object, since
    // settled matches a send by pointer and not by id.
    std::shared_ptr<KQMessage> sent;
    void sendLocationLatitude(double latitude, double longitude, const std::string& address) override {
        sent = VelkSDKHelper::sendLocationMessageWithLatitude(kit::chatManager(), latitude, longitude, address, "bob", 0, false, std::nullopt);
    }
};

// The app, the service and both sign-ins are made once and shared by the tests; the recorder, the
// driver and the navigation stack belong to a single test. A test therefore has to find its own
// messages on a stream and a chat manager that have already served others, which it does by
// message id, by pointer, or by counting recorded events before it acts.
class ReadAndLocationPeer : public ::testing::Test {
protected:
    // The order matters: the accounts exist and the shared config points at the local service
    // before the SDK is registered, and ann is signed in before bob. An assertion that fails here
    // leaves the function at once, so the later statics may stay null.
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        app_ = new kit::KitApp();
        kit::writeFile(app_->bundlePath() + "/images/ic_back.png", kit::pngData(22, 22, 0xFF333333));
        platform::Bundle::setMainBundlePath(app_->bundlePath());
        // Sends, downloads and playback run on real time here.
        platform::Clock::install(nullptr);
        // Owned through a raw pointer, like app_, and deleted in TearDownTestSuite.
        service_ = new peers::MessagingService();
        ASSERT_TRUE(service_->start()) << service_->lastError();
        ASSERT_TRUE(service_->createAccount(std::string(kAppkey) + "_ann", "pw-a"));
        ASSERT_TRUE(service_->createAccount(std::string(kAppkey) + "_bob", "pw-b"));
        kqtest::useMessagingService(*KQSDKConfigModel::shareSDKConfig(), *service_);
        // The call gives back an error or nothing, so a false result means that registration
        // worked.
        ASSERT_FALSE(TessaVo::sharedInstance()->registerSDKWithAppKey(kAppkey));
        // An empty login record and no server hosts, so that this sign-in does not start from
        // values the shared config manager already held.
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
        KQConfigManager::shareManager()->cleanAllServersHosts();
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(chat()->loginWithUsername("ann", "pw-a", &error)) << (error ? error->description() : "");
        bob_ = kqtest::PeerClient::signIn(*service_, std::string(kAppkey) + "_bob", "pw-b", "desk");
        ASSERT_TRUE(bob_);
    }
    // Ann logs off and bob disconnects while the service still runs, and the database is closed
    // before the app object is deleted. The checks on the login state and on bob_ cover a setup
    // that stopped halfway.
    static void TearDownTestSuite() {
        if (chat()->loginState() != KQChatManager::kLoginStateIdle) chat()->logoffWithUnbindDeviceToken(false, nullptr);
        if (bob_) bob_->stream->disconnect();
        bob_.reset();
        DXDBManager::closeTessavoDatabase();
        delete service_;
        delete app_;
    }

    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }

    // The recorder is added before a test can send anything, so no event is missed. The plain home
    // controller is the root, which lets a test prove that a screen has closed by finding home on
    // top again.
    void SetUp() override {
        chat()->addDelegate(events, nullptr);
        home = UIViewController::init();
        nav = KQNavigationController::initWithRootViewController(home);
        drv.setRoot(nav);
        drv.settle();
        drv.setSnapDir(fs::absolute("snapshots").string());
    }
    // The chat manager outlives the fixture, so the recorder is taken off it here. The device
    // position and the geocoder table are process-wide too and would otherwise reach the next
    // test.
    void TearDown() override {
        chat()->removeDelegate(events.get());
        platform::DevicePosition::reset();
        platform::CLGeocoder::resetTable();
        drv.settle();
    }

    // Serves the main queue until the send has ended; its error code.
    std::optional<std::int64_t> settled(const std::shared_ptr<KQMessage>& m) {
        // Stays empty when the minute runs out, so comparing the result with 0 fails both for an
        // error code and for a send that never ended.
        std::optional<std::int64_t> code;
        drv.waitUntil(
            [&] {
                // The whole record is searched on each pass, so a send that ended before this wait
                // began is found as well.
                for (const auto& e : events->events())
                    if (e.selector == KQChatManagerChatDelegate::kDidSendMessage && e.message == m) code = e.code;
                return code.has_value();
            },
            60s);
        return code;
    }
    // The payload bob got in the message with that id.
    static Value atBob(const std::string& id) {
        // Bob's stream is shared, so being a chat message with a body is not enough; the id ties
        // the match to this send.
        auto got = bob_->waitForMessage([&](const XMPPMessage& m) { return m.isChatMessageWithBody() && m.elementID() == id; });
        // No message gives an empty Value, and the parser is told not to throw on a bad body, so
        // either case shows up in the caller's checks.
        return got ? Value::parse(got->body(), nullptr, false) : Value();
    }
    // Bob sends the payload back to ann; the message ann's engine received (under the id the
    // service gave it).
    std::shared_ptr<KQMessage> echoed(Value payload, const std::string& id) {
        // The payload is a copy, so the caller's stays as bob got it. Only the two names are
        // turned round; the bodies, with whatever they say about an attachment, go back unchanged.
        payload["from"] = "bob";
        payload["to"] = "ann";
        std::string escaped;
        // The JSON becomes XML text, where a raw ampersand or less-than sign would break the
        // stanza. Quotes and greater-than signs may stand in element text. Working character by
        // character keeps the ampersand of an added entity from being escaped a second time.
        for (char c : payload.dump()) {
            if (c == '&') escaped += "&amp;";
            else if (c == '<') escaped += "&lt;";
            else escaped += c;
        }
        // Counted before bob sends, so a quick arrival is not skipped and a message received
        // earlier is not taken for this one.
        const auto before = events->events().size();
        bob_->send("<message type='chat' to='" + std::string(kAppkey) + "_ann@" + service_->domain() + "' id='" + id +
                   "'><body>" + escaped + "</body></message>");
        std::shared_ptr<KQMessage> received;
        drv.waitUntil(
            [&] {
                // One copy of the record per pass, so the size and the entries read in the loop
                // belong together.
                const auto all = events->events();
                for (auto i = before; i < all.size() && !received; ++i)
                    if (all[i].selector == KQChatManagerChatDelegate::kDidReceiveMessage && all[i].message)
                        received = all[i].message;
                return received != nullptr;
            },
            60s);
        // Null after a timeout; callers assert on the result before they use it.
        if (received) EXPECT_EQ(received->from(), "bob");
        return received;
    }
    std::string scratch(const std::string& name) const { return app_->app().home() + "/" + name; }

    test::Driver drv{app_->app()};
    // Holds the two selectors that settled and echoed search for.
    const std::shared_ptr<kqtest::ChatEventRecorder> events = kqtest::ChatEventRecorder::answeringAll(
        {KQChatManagerChatDelegate::kDidSendMessage, KQChatManagerChatDelegate::kDidReceiveMessage});
    std::shared_ptr<UIViewController> home;
    std::shared_ptr<UINavigationController> nav;

    static kit::KitApp* app_;
    static peers::MessagingService* service_;
    static std::shared_ptr<kqtest::PeerClient> bob_;
};

kit::KitApp* ReadAndLocationPeer::app_ = nullptr;
peers::MessagingService* ReadAndLocationPeer::service_ = nullptr;
std::shared_ptr<kqtest::PeerClient> ReadAndLocationPeer::bob_;

TEST_F(ReadAndLocationPeer, AReceivedPictureIsFetchedWholeAndOpensInTheBrowser) {
    // The sides differ, so the size check further down would notice swapped sides as well as a
    // reduced picture.
    auto picture = UIImage::imageWithData(kit::pngData(96, 64, 0xFFD02020));
    auto sent = VelkSDKHelper::sendImageMessageWithImage(chat(), picture, "bob", 0, false, std::nullopt, 1.0f, nullptr);
    ASSERT_EQ(settled(sent), 0);
    auto received = echoed(atBob(*sent->messageId()), "pic-back");
    ASSERT_TRUE(received);
    auto body = std::dynamic_pointer_cast<KQImageMessageBody>(received->messageBodies().front());
    ASSERT_TRUE(body);
    auto model = VelkMessageModel::initWithMessage(kit::chatManager(), received);
    EXPECT_FALSE(model->isSender());
    EXPECT_FALSE(model->fileURLPath().empty());

    // On a tap the chat screen fetches the whole picture and opens it from its file.
    std::shared_ptr<KQError> error;
    // The fetch blocks: the download status is read straight after it, with no wait between.
    ASSERT_TRUE(chat()->fetchMessage(received, nullptr, &error)) << (error ? error->description() : "");
    ASSERT_FALSE(error) << error->description();
    ASSERT_EQ(body->attachmentDownloadStatus(), KQAttachmentDownloadSucceeded);
    // A missing path becomes an empty one, which then fails the existence check instead of
    // throwing.
    const std::string path = body->localPath().value_or("");
    ASSERT_TRUE(fs::exists(path));
    auto full = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pixelWidth(), 96);
    EXPECT_EQ(full->pixelHeight(), 64);

    auto manager = VelkMessageReadManager::defaultManager();
    manager->showBrowserWithImages({full});
    drv.settle();
    auto browser = manager->photoBrowser();
    ASSERT_EQ(drv.topViewController(), browser);
    // Compares pointers: the browser has to show the very image it was handed.
    EXPECT_EQ(browser->imageView->image(), full);
    ASSERT_TRUE(drv.snapshot("photo-browser-received"));
    ASSERT_TRUE(drv.tapBarButton("Done"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), home);
}

TEST_F(ReadAndLocationPeer, AReceivedVoicePlaysOnceMarkedAndStoredAsPlayed) {
    // One second of mono sound: 8000 samples at 8000 a second.
    platform::WaveAudio tone{8000, 1, {}};
    // A 300 Hz sine, about 26.7 samples to a period. Its peak of 6000 stays well inside the 16-bit
    // range, so the cast cannot overflow.
    for (int i = 0; i < 8000; ++i) tone.samples.push_back(std::int16_t(6000 * std::sin(i * 2 * M_PI * 300 / 8000)));
    ASSERT_TRUE(platform::WaveFile::write(scratch("say.wav"), tone));
    ASSERT_EQ(KQVoiceConverter::wavToAmr(scratch("say.wav"), scratch("say.amr")), 0);
    auto sent = VelkSDKHelper::sendVoiceMessageWithLocalPath(chat(), scratch("say.amr"), 1, "bob", 0, false, std::nullopt, nullptr);
    ASSERT_EQ(settled(sent), 0);
    auto received = echoed(atBob(*sent->messageId()), "voice-back");
    ASSERT_TRUE(received);
    auto body = std::dynamic_pointer_cast<KQVoiceMessageBody>(received->messageBodies().front());
    ASSERT_TRUE(body);
    // The engine fetches a received voice on its own.
    ASSERT_TRUE(drv.waitUntil([&] { return body->attachmentDownloadStatus() == KQAttachmentDownloadSucceeded; }, 60s));

    auto model = VelkMessageModel::initWithMessage(kit::chatManager(), received);
    ASSERT_FALSE(model->isMediaPlayed());
    auto manager = VelkMessageReadManager::defaultManager();
    // The manager is shared by the process, so it first lets go of any message it may still hold
    // as playing.
    manager->stopMessageAudioModel();
    platform::AVAudioPlayer::setOutputSink(scratch("speaker.wav"));
    // The starting values are the failing ones, so a callback that did not run cannot pass the
    // checks below.
    bool ended = false, endedOnMain = false, playingAtEnd = true;
    ASSERT_TRUE(manager->prepareMessageAudioModel(model, nullptr));
    // The callback writes to locals by reference, so the test has to wait for it before they go
    // out of scope.
    KQCDDeviceManager::sharedInstance()->asyncPlayingWithPath(model->fileLocalPath(), [&](std::shared_ptr<platform::Error> e) {
        EXPECT_FALSE(e);
        endedOnMain = platform::RunLoop::isMainThread();
        // Stopping comes first, so the flag read on the next line shows what the stop did to the
        // model.
        manager->stopMessageAudioModel();
        playingAtEnd = model->isMediaPlaying();
        ended = true;
    });
    ASSERT_TRUE(drv.waitUntil([&] { return ended; }, 30s));
    platform::AVAudioPlayer::setOutputSink("");
    EXPECT_TRUE(endedOnMain);
    EXPECT_FALSE(playingAtEnd);
    EXPECT_EQ(manager->audioMessageModel(), nullptr);

    // Read from the database and not from the received object, whose own state would not prove
    // that the mark was saved.
    auto stored = KQMessage::database()->fetchMessageForID(received->messageId().value_or(""));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->ext());
    EXPECT_EQ((*stored->ext())["isPlayed"], true);
    EXPECT_TRUE(VelkMessageModel::initWithMessage(kit::chatManager(), stored)->isMediaPlayed()) << "a model built again says played";
}

TEST_F(ReadAndLocationPeer, APickedLocationTravelsAndComesBackShownReadOnly) {
    // The known place lies 0.0004 and 0.0002 degrees from the device position set below. The
    // message must carry the device's coordinates with the place's address, so mixing up the two
    // would show.
    platform::CLGeocoder::setTable({{{22.5431, 114.0579}, "Civic Centre"}});
    auto chatSide = std::make_shared<ChatSide>();
    auto picker = VelkLocationViewController::init();
    picker->setDelegate(chatSide);
    nav->pushViewController(picker, true);
    drv.settle();
    ASSERT_TRUE(platform::DevicePosition::set({22.5435, 114.0581}));
    // The button becomes usable some time after the position is set, so the tap has to wait for
    // it.
    ASSERT_TRUE(drv.waitUntil([&] { return picker->sendButton->isEnabled(); }));
    ASSERT_TRUE(drv.tapBarButton("right"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), home);
    ASSERT_TRUE(chatSide->sent);
    ASSERT_EQ(settled(chatSide->sent), 0);

    auto payload = atBob(*chatSide->sent->messageId());
    ASSERT_EQ(payload["bodies"].size(), 1u) << payload.dump();
    EXPECT_EQ(payload["bodies"][0]["type"], "loc");
    EXPECT_EQ(payload["bodies"][0]["addr"], "Civic Centre");
    // Compared exactly: the coordinates have to pass through the JSON without rounding.
    EXPECT_EQ(payload["bodies"][0]["lat"], 22.5435);
    EXPECT_EQ(payload["bodies"][0]["lng"], 114.0581);

    auto received = echoed(payload, "loc-back");
    ASSERT_TRUE(received);
    auto model = VelkMessageModel::initWithMessage(kit::chatManager(), received);
    EXPECT_EQ(model->address(), "Civic Centre");
    // Starting with a location gives the viewing form of the same screen: no send button, no
    // tracking of the user, and one pin at the given point.
    auto shown = VelkLocationViewController::initWithLocation({model->latitude(), model->longitude()});
    nav->pushViewController(shown, true);
    drv.settle();
    EXPECT_FALSE(shown->sendButton);
    EXPECT_FALSE(shown->mapView->showsUserLocation());
    ASSERT_EQ(shown->mapView->annotations().size(), 1u);
    EXPECT_EQ(shown->annotation->coordinate().latitude, 22.5435);
    EXPECT_EQ(shown->annotation->coordinate().longitude, 114.0581);
    ASSERT_TRUE(drv.snapshot("location-received"));
    ASSERT_TRUE(drv.tapBarButton("left"));
    drv.settle();
    EXPECT_EQ(drv.topViewController(), home);
}

}  // namespace

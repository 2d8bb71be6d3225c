// The call screen over a recording call centre: views by direction and type, the talk clock on
// the manual clock, the call records by how the call ended, the controls, the statistics panel,
// the bitrate setting, the camera frame path (compared with plain loops over the frame) and the
// camera itself: a video call films a picture sequence into the preview and the call engine.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "base/AppStrings.h"
#include "platform/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/media/CameraSource.h"
#include "platform/media/VideoFileCamera.h"
#include "platform/ui/render/Render.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"
#include "shell/CallViewController.h"
#include "support/PngReference.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

namespace fs = std::filesystem;

// Built from the source path of the test, so the reference pictures are read beside the code
// whatever the working directory, while new snapshots go below the working directory.
fs::path referenceDir() { return fs::path(__FILE__).parent_path() / "reference"; }

// A call centre that records what the screen asks; ending a call answers with the status-0
// event as the call manager does.
class RecordingCalls : public CallCenter {
public:
    // No test here places a call through the centre: a screen gets a ready-made session, so a null
    // result is enough.
    std::shared_ptr<CallSession> makeCall(const std::string&, std::int64_t, double, std::string*) override {
        return nullptr;
    }
    void answerCall(const std::string& id) override { answered.push_back(id); }
    // The request is stored before the event goes out, so it is already recorded when a listener
    // reacts. The event's session carries only the id and status 0. A screen must therefore match
    // it by id and take the other party's name from its own session, which is why the hang-up test
    // can still expect "bob" in the record.
    void endCall(const std::string& id, std::int64_t reason) override {
        ended.push_back({id, reason});
        CallSession s;
        s.sessionId = id;
        s.status = 0;
        notifyStatusChanged(s, reason, "");
    }
    bool markSilence(const std::string& id, bool silence) override {
        silences.push_back({id, silence});
        return true;
    }
    CallVideoStatistics videoStatistics() const override {
        // The method is const, so the counter is mutable; the statistics test counts these reads
        // to find the polling interval.
        ++statisticsReads;
        return stats;
    }
    // On the capture queue: read lastFrame and frameSizes there, or once it is drained.
    void processPreviewData(const std::uint8_t* data, std::int32_t w, std::int32_t h) override {
        // One luma byte per pixel plus two quarter-size chroma planes makes w * h * 3 / 2 bytes.
        // The cast to size_t comes first so that the product is not formed in 32 bits. The bytes
        // are copied because the pointer leads into a buffer the frame path uses again for the
        // next frame. Only the last picture is kept, but the size of every one.
        lastFrame.assign(data, data + static_cast<std::size_t>(w) * h * 3 / 2);
        frameSizes.push_back({w, h});
    }
    // Plays the part of the remote side or the network: the event arrives although the screen
    // asked for nothing, so `ended` stays untouched.
    void send(const CallSession& s, std::int64_t reason = 0, const std::string& error = "") {
        notifyStatusChanged(s, reason, error);
    }

    std::vector<std::string> answered;
    std::vector<std::pair<std::string, std::int64_t>> ended;
    std::vector<std::pair<std::string, bool>> silences;
    // The video test looks for 176, 144 and 280 in the panel's labels, so changing these values
    // means changing that test and its reference picture.
    CallVideoStatistics stats{176, 144, 40, 15, 2, 300, 280};
    mutable int statisticsReads = 0;
    std::vector<std::uint8_t> lastFrame;
    std::vector<std::pair<int, int>> frameSizes;
};

// The statuses the tests send drive the screen: 5 for a waiting incoming call, 6 for answered, 0
// for ended and 2 together with an error text for a failure. The connection type stays at its
// default here, because answered() sets it.
CallSession sessionOf(const std::string& id, std::int64_t type, std::int64_t status = 1) {
    CallSession s;
    s.sessionId = id;
    s.remoteUsername = "bob";
    s.type = type;
    s.status = status;
    return s;
}

class CallScreen : public ::testing::Test {
public:
    void SetUp() override {
        // A new centre for each test keeps recorded requests apart. It has to be installed before
        // a screen is made, since the screen hands its bitrate over while it is being initialised.
        calls = std::make_shared<RecordingCalls>();
        CallCenter::install(calls);
        platform::AVAudioSession::sharedInstance().reset();
        // The defaults and the audio session are shared by the whole process, so what an earlier
        // test left there would change how the next screen opens.
        defaults().removeObjectForKey(CallViewController::kShowCallInfoDefault);
        defaults().removeObjectForKey(CallViewController::kBitrateDefault);
        // The observer captures the fixture, so TearDown has to remove it before the fixture goes
        // away. The cast is unchecked: whatever is posted under this name must be a KQMessage.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            CallViewController::kInsertCallMessage, nullptr, nullptr,
            [this](const platform::Notification& n) { records.push_back(std::static_pointer_cast<KQMessage>(n.object)); });
        closeToken = platform::NotificationCenter::defaultCenter().addObserver(
            CallViewController::kCallControllerClose, nullptr, nullptr, [this](const platform::Notification&) { ++closes; });
        // The root controller only serves to present the call screen; that it presents nothing
        // afterwards shows the screen was dismissed.
        drv.setRoot(UIViewController::init());
        drv.setSnapDir((fs::current_path() / "artefacts" / "call_screen").string());
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        platform::NotificationCenter::defaultCenter().removeObserver(closeToken);
        CallCenter::install(nullptr);
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // Presents without animation and lets the interface settle, so the views can be searched and
    // tapped as soon as this returns. The flag chooses between the answer and reject buttons and
    // the hang-up button.
    std::shared_ptr<CallViewController> open(const CallSession& s, bool incoming) {
        auto screen = CallViewController::initWithSession(nullptr, s, incoming);
        drv.rootViewController()->presentViewController(screen, false, nullptr);
        drv.settle();
        return screen;
    }
    // Works on a copy, so the caller's session keeps its first status and can be reused for later
    // events. Connection type 1 leads to the "direct" status text and 2 to the "relay" one.
    void answered(const CallSession& s, std::int64_t connectType = 1) {
        CallSession a = s;
        a.status = 6;
        a.connectType = connectType;
        calls->send(a);
        drv.settle();
    }
    // A record with no body, or whose first body is not text, gives an empty string, so the
    // comparison in the test fails with a readable message instead of a crash. An index past the
    // records throws.
    std::string recordText(std::size_t i) const {
        auto bodies = records.at(i)->messageBodies();
        auto text = bodies.empty() ? nullptr : std::dynamic_pointer_cast<KQTextMessageBody>(bodies[0]);
        return text ? text->text().value_or("") : "";
    }

    // Members are initialised in this order and destroyed in reverse: the driver is built from the
    // app, so the app must stay above it.
    App app;
    Driver drv{app};
    std::shared_ptr<RecordingCalls> calls;
    std::vector<std::shared_ptr<KQMessage>> records;
    int closes = 0;
    platform::NotificationCenter::ObserverToken token = 0, closeToken = 0;
};

TEST(CallScreenClock, TextsByTalkTime) {
    // The numbers are not padded, and the "00:" stands only while there is no full minute: 60
    // gives "1:0", not "01:00". The hour part appears from 3600 on; 3661 is 3600 + 60 + 1 and
    // gives "1:1:1". Both sides of each change are covered by 59 and 60, 3599 and 3600.
    const std::pair<int, const char*> cases[] = {{5, "00:5"},   {59, "00:59"},   {60, "1:0"},    {61, "1:1"},
                                                 {3599, "59:59"}, {3600, "1:0:0"}, {3661, "1:1:1"}};
    for (auto [n, text] : cases) EXPECT_EQ(CallViewController::clockText(n), text) << n;
}

TEST_F(CallScreen, IncomingVoiceCallAnsweredTalksMutesAndHangsUp) {
    const auto s = sessionOf("in-1", CallSession::kTypeVoice, 5);
    auto screen = open(s, true);
    EXPECT_EQ(screen->statusLabel->text(), appString("call.waiting"));
    EXPECT_EQ(screen->nameLabel->text(), "bob");
    EXPECT_TRUE(drv.find("answerCall") && drv.find("rejectCall"));
    EXPECT_FALSE(drv.find("hangupCall"));
    EXPECT_FALSE(drv.find("callRemoteVideo") || drv.find("callPreview") || drv.find("callStatistics"))
        << "a voice call has no pictures and no statistics";
    // The picture must be taken before the comparison, which always looks at the newest snapshot.
    ASSERT_TRUE(drv.snapshot("call_incoming"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.tap("answerCall"));
    EXPECT_EQ(calls->answered, std::vector<std::string>{"in-1"});
    // SetUp reset the audio session, so this category can only have been set during this test.
    EXPECT_EQ(platform::AVAudioSession::sharedInstance().category(), platform::AVAudioSessionCategoryPlayAndRecord);
    // Tapping the answer button only sends the request. The talking state, with its other buttons
    // and the clock, waits for the status-6 event that the test sends here.
    answered(s, 1);
    EXPECT_EQ(screen->statusLabel->text(), appString("call.speak.direct"));
    EXPECT_FALSE(drv.find("answerCall") || drv.find("rejectCall"));
    EXPECT_TRUE(drv.find("hangupCall") && drv.find("callSilence") && drv.find("callSpeaker"));

    // Time moves in steps of one second, so a timer that repeats each second gets its turn after
    // every step.
    for (int second = 0; second < 5; ++second) drv.advance(1);
    EXPECT_EQ(screen->timeLabel->text(), "00:5");
    ASSERT_TRUE(drv.snapshot("call_talking"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.tap("callSilence"));
    ASSERT_TRUE(drv.tap("callSpeaker"));
    EXPECT_TRUE(platform::AVAudioSession::sharedInstance().isOutputOverriddenToSpeaker());
    // The second tap on each button must undo the first: the centre is told true and then false,
    // and the sound goes back from the speaker.
    ASSERT_TRUE(drv.tap("callSilence"));
    ASSERT_TRUE(drv.tap("callSpeaker"));
    EXPECT_FALSE(platform::AVAudioSession::sharedInstance().isOutputOverriddenToSpeaker());
    const std::vector<std::pair<std::string, bool>> silences{{"in-1", true}, {"in-1", false}};
    EXPECT_EQ(calls->silences, silences);

    // The tap runs the whole closing path: endCall with reason 3, the status-0 event from the
    // recording centre, one call record, one close notification and the dismissal.
    ASSERT_TRUE(drv.tap("hangupCall"));
    drv.settle();
    ASSERT_EQ(calls->ended.size(), 1u);
    EXPECT_EQ(calls->ended[0].second, 3);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(recordText(0), appString("call.over")) << "talked: over, whoever hung up";
    EXPECT_EQ(records[0]->conversationChatter(), "bob");
    EXPECT_TRUE(records[0]->isRead());
    EXPECT_EQ(records[0]->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(drv.rootViewController()->presentedViewController());
    // The screen has to withdraw from the centre when it closes, or later events would still be
    // delivered to it.
    EXPECT_FALSE(calls->hasDelegate(screen.get()));
}

// How the call ended gives the record's text.
TEST_F(CallScreen, RecordsByHowTheCallEnded) {
    // Each row is one way to end a call. `act` receives the fixture as an argument, so the lambdas
    // in the table can reach the driver and the centre without capturing the test.
    struct Case {
        const char* what;
        bool incoming;
        std::function<void(CallScreen&, const CallSession&)> act;
        const char* key;
    };
    // Builds an action that ends the call from outside, without an endCall request from the
    // screen. The reason is captured by value because the returned lambda outlives this call.
    auto endWith = [](std::int64_t reason) {
        return [reason](CallScreen& t, const CallSession& s) {
            CallSession e = s;
            e.status = 0;
            t.calls->send(e, reason);
        };
    };
    // The text depends on more than the reason. The hang-up button gives "call.cancel" before the
    // answer, yet "call.over" in the voice call test, where there was talk. Without talk, reason 5
    // gives "call.in" and reason 2 "call.over".
    const Case cases[] = {
        {"caller hangs up before the answer", false, [](CallScreen& t, const CallSession&) { t.drv.tap("hangupCall"); },
         "call.cancel"},
        {"incoming rejected", true, [](CallScreen& t, const CallSession&) { t.drv.tap("rejectCall"); }, "call.rejected"},
        {"busy before talk", false, endWith(5), "call.in"},
        {"no answer in time", false, endWith(2), "call.over"},
        {"ended after one tick", false,
         [endWith](CallScreen& t, const CallSession& s) {
             // The call must be answered and the clock moved before the end arrives; one second of
             // talk is enough for "call.over".
             t.answered(s);
             t.drv.advance(1);
             endWith(3)(t, s);
         },
         "call.over"},
    };
    int n = 0;
    // All rows share one fixture and one centre, so the records and the close count start afresh
    // each time, and every row has its own session id ("c-1", "c-2" and so on) to keep its events
    // apart from those of earlier rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records.clear();
        closes = 0;
        const auto s = sessionOf("c-" + std::to_string(++n), CallSession::kTypeVoice);
        auto screen = open(s, c.incoming);
        c.act(*this, s);
        drv.settle();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(recordText(0), appString(c.key));
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(screen->isClosed());
        // After closing nothing reacts: a late event, a cellular call.
        CallSession late = s;
        // The late event carries the id of the closed call, so a screen that was still listening
        // would accept it and write a second record.
        late.status = 0;
        calls->send(late, 3);
        CallViewController::cellularCallIncoming();
        drv.settle();
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(closes, 1);
    }
}

TEST_F(CallScreen, AnErrorRecordsFailedOnceAndEndsWhenItsAlertCloses) {
    const auto s = sessionOf("e-1", CallSession::kTypeVoice);
    auto screen = open(s, false);
    CallSession failed = s;
    // The failure runs in two steps. The status-2 event with its text writes the record and shows
    // the alert while the screen stays open; only closing the alert asks the centre to end the
    // call, and the status-0 answer then closes the screen.
    failed.status = 2;
    calls->send(failed, 0, "network down");
    drv.settle();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(recordText(0), appString("call.failed"));
    EXPECT_EQ(screen->statusLabel->text(), appString("call.connectFailed"));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "network down");
    EXPECT_FALSE(screen->isClosed());
    ASSERT_TRUE(drv.tapAlertButton(0));
    drv.settle();
    ASSERT_EQ(calls->ended.size(), 1u);
    // The reason here is 0, unlike the 3 sent by the hang-up button or by a cellular call.
    EXPECT_EQ(calls->ended[0], std::make_pair(std::string("e-1"), std::int64_t{0}));
    EXPECT_EQ(records.size(), 1u) << "the end that follows makes no second record";
    EXPECT_TRUE(screen->isClosed());
    EXPECT_EQ(closes, 1);
}

TEST_F(CallScreen, OtherSessionsChangeNothingAndACellularCallEndsOurs) {
    const auto s = sessionOf("mine", CallSession::kTypeVoice, 5);
    auto screen = open(s, true);
    // The foreign session goes through ringing, answered and ended. Each step would visibly change
    // the screen if it did not compare the session id first.
    auto other = sessionOf("other", CallSession::kTypeVoice, 5);
    calls->send(other);
    other.status = 6;
    calls->send(other);
    other.status = 0;
    calls->send(other, 3);
    drv.settle();
    EXPECT_EQ(screen->statusLabel->text(), appString("call.waiting"));
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(screen->isClosed());

    // This is a static call without a session id, so it has to find the open screen itself. It
    // ends the call with reason 3, as the hang-up button does, even though the call was never
    // answered.
    CallViewController::cellularCallIncoming();
    drv.settle();
    ASSERT_EQ(calls->ended.size(), 1u);
    EXPECT_EQ(calls->ended[0], std::make_pair(std::string("mine"), std::int64_t{3}));
    EXPECT_TRUE(screen->isClosed());
    EXPECT_EQ(closes, 1);
}

TEST_F(CallScreen, StoredBitrateReachesTheCallCentreClamped) {
    // The range is 150 to 1000, so 2000 comes down to 1000 and 100 goes up to 150. An empty text
    // in this table means that nothing is stored at all, which gives the lower end, 150.
    const std::pair<const char*, int> cases[] = {{"2000", 1000}, {"100", 150}, {"", 150}};
    for (auto [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        // With a new centre in each pass, the bitrate read below cannot be left over from the pass
        // before. The screen is only initialised, never presented, and that alone must deliver the
        // value.
        calls = std::make_shared<RecordingCalls>();
        CallCenter::install(calls);
        defaults().removeObjectForKey(CallViewController::kBitrateDefault);
        if (*stored) defaults().setObject(CallViewController::kBitrateDefault, std::string(stored));
        auto screen = CallViewController::initWithSession(nullptr, sessionOf("b", 0), false);
        EXPECT_EQ(calls->bitrate(), expected);
    }
    // The whole text has to read as a whole number: a leading space and a sign are accepted, while
    // letters before or after the digits, or no digits, are refused. An accepted text is stored
    // exactly as typed; the range is applied only when a screen reads it.
    const std::pair<const char*, bool> saves[] = {{"300", true}, {" -5", true}, {"300k", false}, {"", false}, {"k300", false}};
    for (auto [text, stored] : saves) {
        SCOPED_TRACE(text);
        // The key is cleared first, so a value found afterwards must come from this save.
        defaults().removeObjectForKey(CallViewController::kBitrateDefault);
        CallViewController::saveBitrate(text);
        const auto value = defaults().stringForKey(CallViewController::kBitrateDefault);
        EXPECT_EQ(value.has_value(), stored);
        if (stored) EXPECT_EQ(*value, text);
    }
}

TEST_F(CallScreen, CanVideoRefusedShowsTheCameraAlert) {
    // Availability is a setting of the whole process. It is put back to true below, before the
    // permission checks, so that they fail for their own reason and show their own alert.
    UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, false);
    EXPECT_FALSE(CallViewController::canVideo());
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, appString("setting.cameraNoAuthority"));
    ASSERT_TRUE(drv.tapAlertButton(0));
    UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, true);
    // A camera the person did not allow is refused as well.
    for (auto status : {platform::AVAuthorizationStatusDenied, platform::AVAuthorizationStatusNotDetermined}) {
        // A permission not yet decided counts as a refusal, just like a denied one. The alert is
        // closed in each pass, so the next pass and the final check do not see an old one.
        platform::AVCaptureDevice::setAuthorizationStatus(status);
        EXPECT_FALSE(CallViewController::canVideo()) << status;
        ASSERT_TRUE(drv.visibleAlert());
        EXPECT_EQ(drv.visibleAlert()->message, appString("setting.cameraAuthority"));
        ASSERT_TRUE(drv.tapAlertButton(0));
    }
    platform::AVCaptureDevice::setAuthorizationStatus(platform::AVAuthorizationStatusAuthorized);
    EXPECT_TRUE(CallViewController::canVideo());
    EXPECT_FALSE(drv.visibleAlert());
}

TEST_F(CallScreen, VideoCallShowsStatisticsOnlyWhenAskedAndATapHidesTheAreas) {
    for (bool showInfo : {false, true}) {
        SCOPED_TRACE(showInfo);
        // Must be stored before the screen opens, since the panel's presence is checked straight
        // after opening.
        defaults().setObject(CallViewController::kShowCallInfoDefault, showInfo);
        const auto s = sessionOf(showInfo ? "v-2" : "v-1", CallSession::kTypeVideo);
        auto screen = open(s, false);
        EXPECT_TRUE(drv.find("callRemoteVideo") && drv.find("callPreview"));
        EXPECT_EQ(drv.find("callStatistics") != nullptr, showInfo);
        // Reset before the answer, because the first read happens as soon as talk begins. Reads
        // after 0, 2 and 4 seconds make the three expected below.
        calls->statisticsReads = 0;
        answered(s, 2);
        EXPECT_EQ(screen->statusLabel->text(), appString("call.speak.relay"));
        EXPECT_EQ(screen->statisticsRunning(), showInfo);
        for (int second = 0; second < 4; ++second) drv.advance(1);
        EXPECT_EQ(calls->statisticsReads, showInfo ? 3 : 0) << "at once, then every 2 s";
        if (showInfo) {
            EXPECT_EQ(screen->sizeLabel->text(), appString("call.videoSize") + "176/144");
            EXPECT_EQ(screen->remoteBitrateLabel->text(), appString("call.videoRemoteBitrate") + "280");
            ASSERT_TRUE(drv.snapshot("call_video"));
            EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
        }
        // The panel's place is remembered because the first tap moves it to 90 points above the
        // bottom edge when the areas hide, and the second must bring it back exactly. Both passes
        // check this, so the panel view has to exist even when the statistics are not shown.
        const double panelY = screen->propertyView->frame().origin.y;
        const double H = screen->view()->bounds().size.height;
        screen->viewTapAction();
        EXPECT_TRUE(screen->topView->isHidden() && screen->actionView->isHidden());
        EXPECT_EQ(screen->propertyView->frame().origin.y, H - 90);
        screen->viewTapAction();
        EXPECT_FALSE(screen->topView->isHidden() || screen->actionView->isHidden());
        EXPECT_EQ(screen->propertyView->frame().origin.y, panelY);
        ASSERT_TRUE(drv.tap("hangupCall"));
        drv.settle();
        EXPECT_TRUE(screen->isClosed());
    }
}

// ---- the camera frame path

struct Nv12 {
    // A bi-planar picture that owns its bytes: one luma plane, and one plane of interleaved chroma
    // pairs with half as many rows. A chroma row holds w / 2 pairs, so it needs w bytes, the same
    // as a luma row.
    int w, h;
    std::size_t yStride, cStride;
    std::vector<std::uint8_t> y, c;
    // The result only points into the vectors, so this object must outlive it and must not be
    // resized while the frame is in use.
    CameraFrame frame() const {
        return {y.data(), yStride, y.size(), c.data(), cStride, c.size(), w, h};
    }
};

// Width and height must be even for the half-size chroma. With 352 x 288 and 32 bytes of padding
// the stride is 384, the luma plane 384 * 288 = 110592 bytes and the chroma plane half of that.
// The fixed seed gives the same picture on every run.
Nv12 makeFrame(int w, int h, std::size_t pad, unsigned seed) {
    std::mt19937 random(seed);
    Nv12 f{w, h, w + pad, w + pad, {}, {}};
    f.y.resize(f.yStride * h);
    f.c.resize(f.cStride * h / 2);
    // The padding is filled with random bytes too, so a conversion that reads past the width of a
    // row will not match the oracle.
    for (auto& b : f.y) b = static_cast<std::uint8_t>(random());
    for (auto& b : f.c) b = static_cast<std::uint8_t>(random());
    return f;
}

// The frame path as plain loops: luma rows, chroma pairs split, then each plane turned clockwise.
std::vector<std::uint8_t> oracle(const Nv12& f) {
    const int w = f.w, h = f.h;
    // The result has no padding and holds three planes in a row: w * h luma bytes, then two chroma
    // planes of w * h / 4 bytes each. For 352 x 288 that is 101376 + 2 * 25344 = 152064 bytes.
    std::vector<std::uint8_t> planar(w * h * 3 / 2), out(planar.size());
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) planar[r * w + x] = f.y[r * f.yStride + x];
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            // The even bytes of a chroma row go to the first chroma plane and the odd ones to the
            // second, which starts w * h / 4 bytes later.
            planar[w * h + r * (w / 2) + x] = f.c[r * f.cStride + 2 * x];
            planar[w * h + w * h / 4 + r * (w / 2) + x] = f.c[r * f.cStride + 2 * x + 1];
        }
    // Row i of the result is column i of the source read from the bottom up, so rows become ph
    // bytes long and there are pw of them. A 2 x 2 plane with rows "a b" and "c d" becomes "c a"
    // and "d b".
    auto rotate = [&](std::size_t at, int pw, int ph) {
        for (int i = 0; i < pw; ++i)
            for (int j = 0; j < ph; ++j) out[at + i * ph + j] = planar[at + (ph - 1 - j) * pw + i];
    };
    // Each plane is turned on its own, with its own start and size; turning the buffer as one
    // picture would mix luma with chroma.
    rotate(0, w, h);
    rotate(w * h, w / 2, h / 2);
    rotate(w * h + w * h / 4, w / 2, h / 2);
    return out;
}

TEST(CallFramePath, EqualsThePlainLoopsWithPaddedStridesAndReallocatesOnANewSize) {
    CallFramePath path;
    // The second entry changes only the padding and the fourth repeats the third, so neither may
    // allocate again. Only the first 352 x 288 and the first 640 x 480 frame do, which makes two.
    const struct {
        int w, h;
        std::size_t pad;
    } sizes[] = {{352, 288, 32}, {352, 288, 0}, {640, 480, 64}, {640, 480, 64}};
    unsigned seed = 1;
    for (auto [w, h, pad] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(pad));
        // Every frame gets another seed, so output left in the reused buffer from the frame before
        // cannot pass as the new one.
        const auto f = makeFrame(w, h, pad, seed++);
        const std::uint8_t* out = path.convert(f.frame());
        ASSERT_TRUE(out);
        const auto expected = oracle(f);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out));
    }
    EXPECT_EQ(path.allocations(), 2) << "once per size";

    // A frame shorter than its strides promise, or with a stride under its width, is refused.
    auto shortFrame = makeFrame(352, 288, 16, 9);
    // The frame is taken afresh before each check, so exactly one thing is wrong with it every
    // time.
    auto f = shortFrame.frame();
    // The padding is 16 bytes, so 16 missing bytes would cost only the end of the last row. The
    // 17th is the last pixel of the picture.
    f.lumaLength -= 17;
    EXPECT_FALSE(path.convert(f));
    f = shortFrame.frame();
    // A height of 288 needs 144 chroma rows, and this length covers only 100.
    f.chromaLength = f.chromaStride * 100;
    EXPECT_FALSE(path.convert(f));
    f = shortFrame.frame();
    f.lumaStride = 300;
    EXPECT_FALSE(path.convert(f));
}

TEST_F(CallScreen, CameraFramesReachTheEngineOnlyWhileAnswered) {
    const auto s = sessionOf("cam", CallSession::kTypeVideo);
    auto screen = open(s, false);
    const auto small = makeFrame(352, 288, 32, 3), large = makeFrame(640, 480, 0, 4);
    // The frame is handed over on the capture queue, where the engine's copy is written. sync()
    // returns after the block has run, so the test can then read the recorded frames from its own
    // thread.
    screen->captureQueue()->sync([&] { screen->captureOutput(small.frame()); });
    EXPECT_TRUE(calls->frameSizes.empty()) << "not answered yet";
    answered(s);
    screen->captureQueue()->sync([&] {
        screen->captureOutput(small.frame());
        screen->captureOutput(large.frame());  // a larger frame mid-call stays in bounds
    });
    // The engine is told the camera's width and height as they were before the turn, although the
    // bytes it receives are already turned.
    const std::vector<std::pair<int, int>> sizes{{352, 288}, {640, 480}};
    EXPECT_EQ(calls->frameSizes, sizes);
    EXPECT_EQ(calls->lastFrame, oracle(large));
    ASSERT_TRUE(drv.tap("hangupCall"));
    drv.settle();
    // Calls the screen directly, as a frame that arrives late would, so the screen's own check is
    // tested and not just the stopped camera.
    screen->captureQueue()->sync([&] { screen->captureOutput(small.frame()); });
    EXPECT_EQ(calls->frameSizes.size(), 2u) << "nothing after closing";
}

// ---- the camera

struct Rgb {
    int r, g, b;
};

// A picture sequence of two frames, each of four flat quadrants, as the phone's camera.
struct QuadrantFilm {
    // The colours are flat, so the middle of a quadrant keeps its colour through chroma
    // subsampling and scaling. The two frames differ clearly in every quadrant, so a drawn picture
    // can match at most one of them.
    static constexpr int kW = 352, kH = 288;
    const Rgb frames[2][4] = {{{220, 40, 40}, {40, 200, 60}, {40, 60, 220}, {230, 220, 40}},
                              {{40, 200, 200}, {230, 230, 230}, {200, 40, 200}, {30, 30, 30}}};
    // The process id keeps test programs that run at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("call-camera-" + std::to_string(::getpid()));

    QuadrantFilm() {
        fs::create_directories(dir);
        for (int f = 0; f < 2; ++f) {
            // Binary mode matters because raw RGB bytes follow the P6 text header. The names,
            // frame000.ppm and frame001.ppm, match the numbered pattern given to the camera
            // source.
            std::ofstream out(dir / ("frame00" + std::to_string(f) + ".ppm"), std::ios::binary);
            out << "P6\n" << kW << " " << kH << "\n255\n";
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    // Quadrants count from left to right, then down: x = 100, y = 200 lies left of
                    // 176 and below 144, so the index is 1 * 2 + 0 = 2, the lower left.
                    const Rgb c = frames[f][(y >= kH / 2) * 2 + (x >= kW / 2)];
                    out.put(char(c.r)).put(char(c.g)).put(char(c.b));
                }
        }
        // Set last, when both files are written and closed. A film must therefore exist before the
        // screen that is to use it opens.
        platform::CameraSource::setVideoFile((dir / "frame%03d.ppm").string());
    }
    ~QuadrantFilm() {
        platform::CameraSource::setVideoFile("");
        // The overload with an error code does not report a failed removal by throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Each frame as the camera decodes it (planar I420, kW × kH).
    std::vector<std::vector<std::uint8_t>> decoded() const {
        // Decodes through the same kind of camera, so the expected pictures carry the same colour
        // conversion as the filmed ones. If opening or reading fails the result is empty, which
        // the caller catches by checking for two frames.
        platform::VideoFileCamera camera;
        std::vector<std::vector<std::uint8_t>> out(2);
        if (!camera.open((dir / "frame%03d.ppm").string(), kW, kH, 15)) return {};
        for (auto& frame : out)
            if (!camera.readFrame(frame)) return {};
        return out;
    }
};

// The preview area as drawn: which of the film's frames it shows (-1: none of them).
int previewShows(const std::shared_ptr<UIView>& preview, const QuadrantFilm& film) {
    // The surface belongs to this function and is released before it returns. Failing to draw
    // counts as showing none of the frames.
    cairo_surface_t* surface = ui::render::drawToSurface(preview, 1);
    if (!surface) return -1;
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    auto at = [&](int x, int y) {
        // Cairo keeps a pixel as a 32-bit number in the machine's byte order with red in bits 16
        // to 23; the top byte is ignored. The stride counts bytes, so it is added before the cast.
        const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
        return Rgb{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    };
    int shown = -1;
    for (int f = 0; f < 2 && shown < 0; ++f) {
        bool all = true;
        for (int q = 0; q < 4; ++q) {
            // Samples the middle of each quadrant, away from the edges where scaling blends
            // colours: for a width of 100, x is 25 or 75. The quadrants must also be in their
            // places, so a mirrored or turned preview matches neither frame.
            const Rgb got = at(w / 4 + (q % 2) * w / 2, h / 4 + (q / 2) * h / 2), want = film.frames[f][q];
            // Converting to YUV and back shifts the colours slightly, so each channel may be off
            // by up to 23.
            all = all && std::abs(got.r - want.r) < 24 && std::abs(got.g - want.g) < 24 && std::abs(got.b - want.b) < 24;
        }
        if (all) shown = f;
    }
    cairo_surface_destroy(surface);
    return shown;
}

// The engine's picture for a decoded frame: the frame as a padded bi-planar picture, through the
// plain loops.
std::vector<std::uint8_t> engineExpects(const std::vector<std::uint8_t>& i420) {
    const int w = QuadrantFilm::kW, h = QuadrantFilm::kH;
    // Uses the capture session's own stride, so the picture has the same row padding as the frames
    // the screen receives.
    const std::size_t stride = platform::AVCaptureSession::strideForWidth(w);
    auto picture = platform::CVPixelBuffer::fromI420(i420.data(), w, h, stride);
    // The plane addresses may be read only while the buffer is locked, so both planes are copied
    // into vectors before the unlock.
    picture->lockBaseAddress();
    Nv12 f{w, h, stride, stride,
           std::vector<std::uint8_t>(picture->baseAddressOfPlane(0), picture->baseAddressOfPlane(0) + picture->dataSizeOfPlane(0)),
           std::vector<std::uint8_t>(picture->baseAddressOfPlane(1), picture->baseAddressOfPlane(1) + picture->dataSizeOfPlane(1))};
    picture->unlockBaseAddress();
    return oracle(f);
}

TEST_F(CallScreen, VideoCallFilmsTheFrontCameraIntoThePreviewAndTheEngineAndClosingStopsIt) {
    // Declared first, so it is destroyed last and the picture files outlive the test's other
    // objects.
    QuadrantFilm film;
    const auto decoded = film.decoded();
    ASSERT_EQ(decoded.size(), 2u);
    const auto s = sessionOf("film", CallSession::kTypeVideo);
    auto screen = open(s, false);
    EXPECT_FALSE(drv.visibleAlert());
    // These are copies of the screen's pointers. Closing clears the screen's own, and the checks
    // at the end still have to ask the session and the output whether they stopped.
    auto session = screen->captureSession;
    auto output = screen->captureDataOutput;
    ASSERT_TRUE(session && output && screen->captureInput && screen->smallCaptureLayer);
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(screen->captureInput->device()->position(), platform::AVCaptureDevicePositionFront);
    EXPECT_EQ(output->videoSettings()[platform::kCVPixelBufferPixelFormatTypeKey].get<std::uint32_t>(),
              platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    EXPECT_EQ(output->minFrameDuration(), platform::CMTimeMake(1, 15));
    EXPECT_TRUE(output->alwaysDiscardsLateVideoFrames());
    EXPECT_EQ(session->captureWidth(), 352);
    EXPECT_EQ(session->captureHeight(), 288);
    EXPECT_GT(platform::AVCaptureSession::strideForWidth(352), 352u) << "rows padded past the width";

    // The preview draws the camera's pictures, both frames of the film in turn.
    auto& loop = platform::RunLoop::main();
    // Waiting for frame 0 and then frame 1 shows that the preview moves on; a single frozen
    // picture would fail. The main loop has to run meanwhile, and the limit of ten seconds keeps a
    // dead camera from hanging the test.
    for (int f : {0, 1})
        EXPECT_TRUE(loop.runUntil([&] { return previewShows(screen->smallView, film) == f; }, platform::seconds(10)))
            << "frame " << f;
    std::size_t handed = 0;
    // The camera is running now, so the count is read on the capture queue, where it is also
    // written.
    screen->captureQueue()->sync([&] { handed = calls->frameSizes.size(); });
    EXPECT_EQ(handed, 0u) << "nothing reaches the engine before the answer";

    // Answered: the pictures reach the engine turned, as the plain loops turn the decoded frames.
    answered(s);
    ASSERT_TRUE(loop.runUntil(
        [&] {
            screen->captureQueue()->sync([&] { handed = calls->frameSizes.size(); });
            return handed >= 2;
        },
        platform::seconds(10)));
    // The comparison runs on the capture queue, where new frames are recorded. Which of the two
    // film frames came last depends on timing, so either is accepted.
    screen->captureQueue()->sync([&] {
        EXPECT_EQ(calls->frameSizes.front(), std::make_pair(352, 288));
        const auto last = calls->lastFrame;
        EXPECT_TRUE(last == engineExpects(decoded[0]) || last == engineExpects(decoded[1]));
    });

    // Closing stops the camera and drains the queue: nothing more is queued or handed on.
    ASSERT_TRUE(drv.tap("hangupCall"));
    drv.settle();
    EXPECT_TRUE(screen->isClosed());
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(session->inputs().empty() && session->outputs().empty());
    EXPECT_FALSE(screen->captureSession || screen->smallCaptureLayer);
    // The count is taken after closing and compared again once the capture queue has been drained,
    // which shows that the camera added nothing in between.
    const long queued = output->framesQueued();
    std::size_t after = 0;
    screen->captureQueue()->sync([&] { after = calls->frameSizes.size(); });
    // The screen's own count must equal what the engine received, so the frames filmed before the
    // answer are not counted as processed.
    EXPECT_EQ(static_cast<int>(after), screen->framesProcessed());
    EXPECT_EQ(output->framesQueued(), queued);
}

TEST_F(CallScreen, ACameraInputThatCannotBeMadeSaysWhyAndTheCallGoesOn) {
    QuadrantFilm film;
    // Set before the screen opens, because the input is made while it opens, and put back straight
    // afterwards so that later tests can make theirs. The film is in place, so the missing input
    // is the only thing wrong.
    platform::AVCaptureDeviceInput::setFailureReason("The camera is in use.");
    const auto s = sessionOf("no-input", CallSession::kTypeVideo);
    auto screen = open(s, false);
    platform::AVCaptureDeviceInput::setFailureReason("");
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, appString("error"));
    EXPECT_EQ(drv.visibleAlert()->message, "The camera is in use.");
    ASSERT_TRUE(drv.tapAlertButton(0));
    EXPECT_FALSE(screen->isClosed());
    // The session itself still exists but has no input, so its capture width stays 0. The call
    // goes on regardless: it can be answered and hung up as usual.
    EXPECT_TRUE(screen->captureSession && screen->captureSession->inputs().empty());
    EXPECT_EQ(screen->captureSession->captureWidth(), 0) << "no camera runs";
    answered(s);
    EXPECT_EQ(screen->statusLabel->text(), appString("call.speak.direct"));
    ASSERT_TRUE(drv.tap("hangupCall"));
    drv.settle();
    EXPECT_TRUE(screen->isClosed());
}

}  // namespace

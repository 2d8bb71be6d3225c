/*
 * Runs one voice or video call from ringing to dismissal. initWithSession joins the screen to the
 * call centre, whose status events drive it: the answered status starts the clock and lets camera
 * frames through, while an ended status or an error writes a call record into the chat. Answer,
 * reject and hang up mostly just send a request, and the screen then waits for the event that
 * follows. Camera frames come in on a serial capture queue and reach the engine as rotated I420;
 * answered_ and frameMutex_ keep that side in step with the views. close() takes everything down
 * and does its work once.
 */
#include "shell/CallViewController.h"

#include <cstdio>
#include <cstdlib>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AVAudioSession.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "session/AppSession.h"
#include "voice/video/OpenGLView20.h"

using namespace ui;

namespace {

// These numbers are shared with the call centre and must match its values. Statuses arrive in
// callSessionStatusChanged; reasons go out with endCall and come in beside an ended status.
constexpr std::int64_t kStatusEnded = 0;
constexpr std::int64_t kStatusAnswered = 6;
constexpr std::int64_t kReasonNone = 0;
constexpr std::int64_t kReasonHangup = 3;
constexpr std::int64_t kReasonReject = 4;
constexpr std::int64_t kReasonBusy = 5;

// The newest open call screen hears the cellular call centre.
std::weak_ptr<CallViewController>& cellularObserver() {
    // The holder is allocated once and not freed, so it stays usable while the process exits. It
    // is weak: it does not keep a finished screen alive, and lock() gives null once the screen is
    // gone.
    static auto* screen = new std::weak_ptr<CallViewController>();
    return *screen;
}

// White, centred text on a clear background, for use over the call picture or the video. The
// statistics labels start from it and change only the colour.
std::shared_ptr<UILabel> label(CGRect frame, double fontSize, const std::string& text = "") {
    auto l = UILabel::initWithFrame(frame);
    l->setBackgroundColor(UIColor::clearColor());
    l->setTextColor(UIColor::whiteColor());
    l->setTextAlignment(NSTextAlignmentCenter);
    l->setFont(UIFont::systemFontOfSize(fontSize));
    l->setText(text);
    return l;
}

}  // namespace

CallViewController::CallViewController(std::shared_ptr<AppSession> appSession) : appSession_(std::move(appSession)) {}

// Everything the screen needs before its view loads is set here, because setupSubviews reads
// session_, incoming_ and chatter_. Without a call centre the screen is still made, but it hears
// no events and engine_ stays unset.
std::shared_ptr<CallViewController> CallViewController::initWithSession(std::shared_ptr<AppSession> appSession,
                                                                       const CallSession& session, bool isIncoming) {
    auto screen = makeController<CallViewController>(std::move(appSession));
    screen->session_ = session;
    screen->incoming_ = isIncoming;
    screen->chatter_ = session.remoteUsername;
    // The queue must be serial: CallFramePath reuses its two buffers from frame to frame and takes
    // one thread at a time.
    screen->captureQueue_ = platform::DispatchQueue::serial("tessavo.call.capture");
    if (auto calls = screen->calls()) {
        calls->removeDelegate(screen.get());
        calls->addDelegate(std::static_pointer_cast<CallCenterDelegate>(screen));
        const auto stored = platform::UserDefaults::standardUserDefaults().stringForKey(kBitrateDefault);
        // saveBitrate lets only whole integers into this setting, so atoi has digits to read. A
        // missing or empty setting leaves the call centre's own bitrate as it is.
        if (stored && !stored->empty()) calls->setBitrate(static_cast<std::int32_t>(std::atoi(stored->c_str())));
        // The capture queue reads engine_ under this mutex, so it is written under it here and in
        // close().
        std::lock_guard lock(screen->frameMutex_);
        screen->engine_ = calls;
    }
    // The latest screen made replaces an earlier one as the target of cellularCallIncoming.
    cellularObserver() = screen;
    return screen;
}

CallViewController::~CallViewController() {
    // Closing stopped the camera already; a screen dropped open stops it here.
    if (captureSession) captureSession->stopRunning();
    if (timeTimer_) timeTimer_->cancel();
    if (propertyTimer_) propertyTimer_->cancel();
    // No shared pointer to the screen can be made inside its destructor, so it leaves the call
    // centre by its raw address.
    if (auto calls = CallCenter::shared()) calls->removeDelegate(this);
}

// A camera that the person let the app use.
bool CallViewController::canVideo() {
    // Only an explicit "authorized" counts. A permission that was refused, or not asked for yet,
    // ends in the same alert and false, and nothing here asks for it.
    if (UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera) &&
        platform::AVCaptureDevice::authorizationStatusForMediaType(platform::AVMediaTypeVideo) ==
            platform::AVAuthorizationStatusAuthorized)
        return true;
    UIAlertView::initWithTitle(appString("setting.cameraNoAuthority"), appString("setting.cameraAuthority"), nullptr,
                               appString("ok"))
        ->show();
    return false;
}

// Text that does not pass is dropped without a word and the old setting stays. " +500" passes and
// is stored as typed, blank and sign included; "12a" stops at index 2 of 3 and is refused, as are
// "500 " with its trailing blank and a lone "+".
void CallViewController::saveBitrate(const std::string& text) {
    // One whole integer: leading blanks and a sign allowed, nothing after the digits.
    std::size_t i = text.find_first_not_of(" \t\n\r\f\v");
    if (i == std::string::npos) return;
    if (text[i] == '+' || text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || i != text.size()) return;
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(kBitrateDefault, text);
    defaults.synchronize();
}

// Ends the app's call when a cellular one comes in. The work moves to the main queue, and the
// block owns the screen so that it lives until then.
void CallViewController::cellularCallIncoming() {
    auto screen = cellularObserver().lock();
    if (!screen) return;
    platform::DispatchQueue::main()->async([screen] {
        // Checked on the main queue, not before the hop: the screen can close while the block is
        // waiting.
        if (screen->closed_ || !screen->hasSession_) return;
        screen->stopClock();
        if (auto calls = screen->calls()) calls->endCall(screen->session_.sessionId, kReasonHangup);
        // Closes at once and does not wait for the ended status as hangup() does.
        screen->close();
    });
}

// The setting may be stored as a boolean or as a number, where anything but 0 means yes. A missing
// value, or one of another kind such as the text "1", reads as no.
bool CallViewController::isShowCallInfo() const {
    const auto value = platform::UserDefaults::standardUserDefaults().objectForKey(kShowCallInfoDefault);
    return value && value->is_boolean() ? value->get<bool>() : value && value->is_number() && value->get<double>() != 0;
}

// Numbers are not padded with zeros: 45 gives "00:45", 5 gives "00:5", 125 gives "2:5" and 3725
// gives "1:2:5" (3725 / 3600, 125 / 60, 125 % 60). The hours part appears from 3600 seconds on.
std::string CallViewController::clockText(int n) {
    char text[32];
    if (n >= 3600)
        std::snprintf(text, sizeof text, "%i:%i:%i", n / 3600, n % 3600 / 60, n % 60);
    else if (n % 3600 < 60)
        std::snprintf(text, sizeof text, "00:%i", n);
    else
        std::snprintf(text, sizeof text, "%i:%i", n / 60, n % 60);
    return text;
}

// ---- views

void CallViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
    view()->setBackgroundColor(UIColor::whiteColor());
    setupSubviews();
}

// Builds all the controls at once but adds only those that fit the state: answer and reject for an
// incoming call, hang up for an outgoing one. The silence and speaker controls, and hang up for an
// incoming call, are added when the answered status arrives.
void CallViewController::setupSubviews() {
    const double W = view()->bounds().size.width, H = view()->bounds().size.height;
    auto self = selfAs<CallViewController>();
    auto background = UIImageView::initWithFrame(CGRectMake(0, 0, W, H));
    background->setImage(UIImage::imageNamedIfPresent("callBg.png"));
    // The dark grey shows where the background picture is not shipped.
    background->setBackgroundColor(UIColor::colorWithWhite(0.15, 1));
    background->setContentMode(UIViewContentModeScaleToFill);
    view()->addSubview(background);

    topView = UIView::initWithFrame(CGRectMake(0, 0, W, 150));
    topView->setBackgroundColor(UIColor::clearColor());
    view()->addSubview(topView);
    statusLabel = label(CGRectMake(10, 20, W - 20, 20), 15);
    statusLabel->setAccessibilityIdentifier("callStatus");
    topView->addSubview(statusLabel);
    timeLabel = label(CGRectMake(0, 40, W, 15), 12);
    timeLabel->setAccessibilityIdentifier("callTime");
    topView->addSubview(timeLabel);
    headerImageView = UIImageView::initWithFrame(CGRectMake((W - 50) / 2, 60, 50, 50));
    headerImageView->setImage(UIImage::imageNamedIfPresent("chatListCellHead"));
    topView->addSubview(headerImageView);
    nameLabel = label(CGRectMake(0, 115, W, 20), 14, chatter_);
    nameLabel->setAccessibilityIdentifier("callName");
    topView->addSubview(nameLabel);

    actionView = UIView::initWithFrame(CGRectMake(0, H - 180, W, 180));
    actionView->setBackgroundColor(UIColor::clearColor());
    view()->addSubview(actionView);
    // The bar is split into two halves of width L, and M centres a 40 point button in a half. With
    // W = 320, L is 160 and M is 60, so the round buttons start at x = 60 and x = 220.
    const double L = W / 2, M = (L - 40) / 2;
    auto imageButton = [&](const char* id, CGRect frame, const char* normal, const char* selected) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(frame);
        b->setAccessibilityIdentifier(id);
        b->setImage(UIImage::imageNamedIfPresent(normal), UIControlStateNormal);
        b->setImage(UIImage::imageNamedIfPresent(selected), UIControlStateSelected);
        // A plain round button where the pictures are not shipped.
        b->setBackgroundColor(UIColor::colorWithWhite(1, 0.3));
        b->layer()->cornerRadius = 20;
        return b;
    };
    silenceButton = imageButton("callSilence", CGRectMake(M, 20, 40, 40), "call_silence", "call_silence_h");
    silenceButton->addTarget(self, &CallViewController::silence, UIControlEventTouchUpInside);
    silenceLabel = label(CGRectMake(30, 65, L - 60, 20), 13, appString("call.silence"));
    speakerOutButton = imageButton("callSpeaker", CGRectMake(L + M, 20, 40, 40), "call_out", "call_out_h");
    speakerOutButton->addTarget(self, &CallViewController::speakerOut, UIControlEventTouchUpInside);
    speakerOutLabel = label(CGRectMake(L + 30, 65, L - 60, 20), 13, appString("call.speaker"));
    auto textButton = [&](const char* id, CGRect frame, const std::string& title) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(frame);
        b->setAccessibilityIdentifier(id);
        b->setTitle(title, UIControlStateNormal);
        b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        b->setBackgroundColor(UIColor::colorWithRed(191 / 255.0, 48 / 255.0, 49 / 255.0, 1));
        return b;
    };
    rejectButton = textButton("rejectCall", CGRectMake((L - 100) / 2, 115, 100, 40), appString("call.reject"));
    rejectButton->addTarget(self, &CallViewController::reject, UIControlEventTouchUpInside);
    answerButton = textButton("answerCall", CGRectMake(L + (L - 100) / 2, 115, 100, 40), appString("call.answer"));
    answerButton->addTarget(self, &CallViewController::answer, UIControlEventTouchUpInside);
    hangupButton = textButton("hangupCall", CGRectMake((W - 200) / 2, 115, 200, 40), appString("call.hangup"));
    hangupButton->addTarget(self, &CallViewController::hangup, UIControlEventTouchUpInside);

    if (session_.type == CallSession::kTypeVideo) {
        // initializeCamera places the statistics just above actionView, so the bar must exist
        // before this call. It also makes the captureSession that is started next.
        initializeCamera();
        captureSession->startRunning();
        tapRecognizer = UITapGestureRecognizer::initWithTarget(self, &CallViewController::viewTapAction);
        view()->addGestureRecognizer(tapRecognizer);
        // The video views were added after the two bars and would cover them, so both bars are
        // raised again.
        view()->bringSubviewToFront(topView);
        view()->bringSubviewToFront(actionView);
    }
    if (incoming_) {
        statusLabel->setText(appString("call.waiting"));
        actionView->addSubview(answerButton);
        actionView->addSubview(rejectButton);
    } else {
        statusLabel->setText(appString("call.connecting"));
        actionView->addSubview(hangupButton);
    }
}

// Builds the remote picture, the local preview, the capture session and the statistics panel. It
// runs for video calls only, so in a voice call these members stay null and the other methods test
// them before use.
void CallViewController::initializeCamera() {
    const double W = view()->bounds().size.width, H = view()->bounds().size.height;
    std::string failure;
    auto gl = video::OpenGLView20::initWithFrame(CGRectMake(0, 0, W, H), &failure);
    // The camera delivers 352 by 288, so the 80 wide preview is 80 × 288 / 352, about 65.5, high.
    double ratio = 288.0 / 352.0;
    if (gl) {
        gl->setBackgroundColor(UIColor::clearColor());
        gl->setSessionPreset(platform::AVCaptureSessionPreset352x288);
        view()->addSubview(gl);
        if (auto calls = this->calls()) calls->setDisplayView(session_.sessionId, gl);
        openGLView = gl;
    } else {
        // No drawing on this machine: the call goes on without the remote picture.
        openGLView = UIView::initWithFrame(CGRectMake(0, 0, W, H));
        openGLView->setBackgroundColor(UIColor::clearColor());
        view()->addSubview(openGLView);
    }
    openGLView->setAccessibilityIdentifier("callRemoteVideo");
    // The preview area: 80 wide, the camera's aspect.
    smallView = UIView::initWithFrame(CGRectMake(W - 90, 40, 80, 80 * ratio));
    smallView->setBackgroundColor(UIColor::clearColor());
    smallView->setAccessibilityIdentifier("callPreview");
    view()->addSubview(smallView);

    // The front camera, '420v' at the view's size, at most 15 pictures a second, late ones
    // dropped, into this screen on the capture queue. A phone without a front camera goes on
    // without local video; an input that cannot be made says why.
    captureSession = std::make_shared<platform::AVCaptureSession>();
    auto gl20 = std::dynamic_pointer_cast<video::OpenGLView20>(openGLView);
    captureSession->setSessionPreset(gl20 ? gl20->sessionPreset() : platform::AVCaptureSessionPreset352x288);
    std::shared_ptr<platform::AVCaptureDevice> front;
    for (const auto& device : platform::AVCaptureDevice::devicesWithMediaType(platform::AVMediaTypeVideo))
        if (device->position() == platform::AVCaptureDevicePositionFront) {
            front = device;
            break;
        }
    // Input and output are added between begin and commit, so the session takes them over as one
    // change.
    captureSession->beginConfiguration();
    if (front) {
        std::string reason;
        captureInput = platform::AVCaptureDeviceInput::deviceInputWithDevice(front, &reason);
        if (captureInput) captureSession->addInput(captureInput);
        else UIAlertView::initWithTitle(appString("error"), reason, nullptr, appString("ok"))->show();
    }
    captureDataOutput = platform::AVCaptureVideoDataOutput::output();
    if (gl20) {
        captureDataOutput->setVideoSettings(gl20->outputSettings());
        captureDataOutput->setMinFrameDuration(gl20->videoMinFrameDuration());
    } else {
        captureDataOutput->setVideoSettings(
            {{platform::kCVPixelBufferPixelFormatTypeKey, platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange},
             {platform::kCVPixelBufferWidthKey, 352},
             {platform::kCVPixelBufferHeightKey, 288}});
        // A shortest gap of 1/15 second between frames, about 67 ms.
        captureDataOutput->setMinFrameDuration(platform::CMTimeMake(1, 15));
    }
    captureDataOutput->setAlwaysDiscardsLateVideoFrames(true);
    captureDataOutput->setSampleBufferDelegate(
        std::static_pointer_cast<platform::AVCaptureVideoDataOutputSampleBufferDelegate>(selfAs<CallViewController>()),
        captureQueue_);
    captureSession->addOutput(captureDataOutput);
    captureSession->commitConfiguration();
    smallCaptureLayer = AVCaptureVideoPreviewLayer::layerWithSession(captureSession);
    smallCaptureLayer->frame = CGRectMake(0, 0, 80, smallView->frame().size.height);
    smallCaptureLayer->setVideoGravity(AVLayerVideoGravityResizeAspectFill);
    smallView->layer()->addSublayer(smallCaptureLayer);

    // The panel is 90 high, three rows of 30 in two columns of width J, and sits on the top edge
    // of the button bar. With W = 320, J is 140. viewTapAction moves it when the bar is hidden.
    propertyView = UIView::initWithFrame(CGRectMake(10, actionView->frame().origin.y - 90, W - 20, 90));
    propertyView->setBackgroundColor(UIColor::clearColor());
    propertyView->setAccessibilityIdentifier("callStatistics");
    propertyView->setHidden(!isShowCallInfo());
    view()->addSubview(propertyView);
    const double J = (W - 40) / 2;
    auto stat = [&](double x, double y) {
        auto l = label(CGRectMake(x, y, J, 30), 13);
        l->setTextColor(UIColor::redColor());
        propertyView->addSubview(l);
        return l;
    };
    sizeLabel = stat(0, 0);
    timedelayLabel = stat(J, 0);
    framerateLabel = stat(0, 30);
    lostcntLabel = stat(J, 30);
    localBitrateLabel = stat(0, 60);
    remoteBitrateLabel = stat(J, 60);
}

void CallViewController::reloadPropertyData() {
    auto calls = this->calls();
    // sizeLabel is made together with the other five labels in initializeCamera, so this one test
    // covers them all. In a voice call none exists and the method does nothing.
    if (!calls || !sizeLabel) return;
    const auto s = calls->videoStatistics();
    auto line = [](const std::string& title, std::int32_t value) { return title + std::to_string(value); };
    sizeLabel->setText(appString("call.videoSize") + std::to_string(s.width) + "/" + std::to_string(s.height));
    timedelayLabel->setText(line(appString("call.videoTimedelay"), s.timedelay));
    framerateLabel->setText(line(appString("call.videoFramerate"), s.framerate));
    lostcntLabel->setText(line(appString("call.videoLostcnt"), s.lostcnt));
    localBitrateLabel->setText(line(appString("call.videoLocalBitrate"), s.localBitrate));
    remoteBitrateLabel->setText(line(appString("call.videoRemoteBitrate"), s.remoteBitrate));
}

// ---- camera

void CallViewController::captureOutput(const CameraFrame& frame) {
    // Frames before the answer, or after close() has begun, are dropped here without waiting for
    // the mutex.
    if (!answered_.load()) return;
    // Held through the conversion and the hand-over: close() must not take the engine away in the
    // middle of a frame, and the picture points into framePath_'s own buffer, which the next frame
    // overwrites.
    std::lock_guard lock(frameMutex_);
    if (!engine_) return;
    const std::uint8_t* picture = framePath_.convert(frame);
    // A frame refused for its size, strides or plane lengths is skipped and not counted;
    // framesProcessed_ counts only those given to the engine.
    if (!picture) return;
    engine_->processPreviewData(picture, frame.width, frame.height);
    ++framesProcessed_;
}

// Turns the camera's pixel buffer into a CameraFrame without copying. The plane pointers hold only
// while the buffer is locked, so captureOutput has to finish with them before the unlock.
void CallViewController::captureOutputDidOutputSampleBuffer(const platform::AVCaptureVideoDataOutput&,
                                                            const platform::CMSampleBuffer& sample) {
    const auto& picture = sample.imageBuffer;
    // Locking is the last of the three tests, so no return leaves a locked buffer behind. Add no
    // early return between here and the unlock below.
    if (!picture || !answered_.load() || picture->lockBaseAddress() != 0) return;
    CameraFrame frame;
    frame.luma = picture->baseAddressOfPlane(0);
    frame.lumaStride = picture->bytesPerRowOfPlane(0);
    frame.lumaLength = picture->dataSizeOfPlane(0);
    frame.chroma = picture->baseAddressOfPlane(1);
    frame.chromaStride = picture->bytesPerRowOfPlane(1);
    frame.chromaLength = picture->dataSizeOfPlane(1);
    frame.width = picture->width();
    frame.height = picture->height();
    captureOutput(frame);
    picture->unlockBaseAddress();
}

// Stops the camera, then drains the capture queue: no frame reaches the engine, the buffers or
// the preview after this.
void CallViewController::stopCapture() {
    if (captureSession) captureSession->stopRunning();
    // The empty block runs after the frames already queued, and sync waits for it. Called from the
    // capture queue itself, this would wait for ever.
    if (captureQueue_) captureQueue_->sync([] {});
    if (captureSession) {
        if (captureInput) captureSession->removeInput(captureInput);
        if (captureDataOutput) captureSession->removeOutput(captureDataOutput);
    }
    if (smallCaptureLayer) {
        smallCaptureLayer->removeFromSuperlayer();
        // The preview layer is cut off from the session before the references are dropped. With
        // all four members null, a second call finds nothing left to do.
        smallCaptureLayer->setSession(nullptr);
    }
    smallCaptureLayer = nullptr;
    captureDataOutput = nullptr;
    captureInput = nullptr;
    captureSession = nullptr;
}

// ---- clock

void CallViewController::timeTimerAction() {
    // Counts ticks of the one-second timer. The total also tells callSessionStatusChanged whether
    // a call that ended had been running.
    ++timeLength_;
    timeLabel->setText(clockText(timeLength_));
}

void CallViewController::stopClock() {
    if (timeTimer_) timeTimer_->cancel();
    timeTimer_ = nullptr;
}

// ---- call events

void CallViewController::callSessionStatusChanged(const CallSession& session, std::int64_t reason,
                                                  const std::string& error) {
    // Drops events for other calls and those that come once close() has begun. close() clears
    // hasSession_, so a repeated ended status does not write a second record.
    if (!hasSession_ || closed_ || session.sessionId != session_.sessionId) return;
    hideHud(*this);
    // Tested before the status, so an error wins whatever status comes with it. The screen stays
    // open behind the alert until its button is pressed; alertViewClickedButtonAtIndex then ends
    // the call and closes.
    if (!error.empty()) {
        statusLabel->setText(appString("call.connectFailed"));
        insertMessageWithStr(appString("call.failed"));
        auto alert = UIAlertView::initWithTitle(appString("error"), error, selfAs<CallViewController>(), appString("ok"));
        alert->setTag(kErrorAlertTag);
        alert->show();
        return;
    }
    if (session.status == kStatusEnded) {
        statusLabel->setText(appString("call.suspended"));
        std::string text = appString("call.over");
        // With no second counted, the reason picks the text: 5 busy, 4 rejected, 3 cancelled. Once
        // the clock has ticked, the text is "call.over" whatever the reason.
        if (timeLength_ == 0) {
            if (reason == kReasonBusy) text = appString("call.in");
            else if (reason == kReasonReject) text = appString("call.rejected");
            else if (reason == kReasonHangup) text = appString("call.cancel");
        }
        // The record is written before close(), while the screen is still fully in place.
        insertMessageWithStr(text);
        close();
        return;
    }
    if (session.status == kStatusAnswered) {
        session_.status = session.status;
        session_.connectType = session.connectType;
        statusLabel->setText(appString(session.connectType == 2   ? "call.speak.relay"
                                       : session.connectType == 1 ? "call.speak.direct"
                                                                  : "call.speak"));
        timeLength_ = 0;
        // The screen owns its timers, so their handlers hold it weakly. A strong reference would
        // form a cycle and the destructor would not run.
        std::weak_ptr<CallViewController> weak = selfAs<CallViewController>();
        // If the answered status comes again, the old timer is cancelled before a new one takes
        // its place, and the count starts from 0.
        stopClock();
        timeTimer_ = platform::DispatchTimer::create(platform::DispatchQueue::main());
        timeTimer_->setTimer(std::chrono::seconds(1), std::chrono::seconds(1));
        timeTimer_->setEventHandler([weak] {
            if (auto s = weak.lock()) s->timeTimerAction();
        });
        timeTimer_->resume();
        if (incoming_) {
            answerButton->removeFromSuperview();
            rejectButton->removeFromSuperview();
            actionView->addSubview(hangupButton);
        }
        for (const auto& v : {std::static_pointer_cast<UIView>(silenceButton), std::static_pointer_cast<UIView>(silenceLabel),
                              std::static_pointer_cast<UIView>(speakerOutButton),
                              std::static_pointer_cast<UIView>(speakerOutLabel)})
            actionView->addSubview(v);
        // Set once the controls are in place; from here on captureOutput lets frames through to
        // the engine.
        answered_ = true;
        // Made once, even if the answered status is repeated. The first reload fills the labels at
        // once, without waiting for the two-second timer.
        if (isShowCallInfo() && !propertyTimer_) {
            reloadPropertyData();
            propertyTimer_ = platform::DispatchTimer::create(platform::DispatchQueue::main());
            propertyTimer_->setTimer(std::chrono::seconds(2), std::chrono::seconds(2));
            propertyTimer_->setEventHandler([weak] {
                if (auto s = weak.lock()) s->reloadPropertyData();
            });
            propertyTimer_->resume();
        }
    }
}

// The button index does not matter. The tag picks out the alert of a failed call, and the session
// tests keep a late press from ending or closing the call again.
void CallViewController::alertViewClickedButtonAtIndex(const Alert& alert, long) {
    if (!alert || alert->tag() != kErrorAlertTag || !hasSession_ || closed_) return;
    if (auto calls = this->calls()) calls->endCall(session_.sessionId, kReasonNone);
    close();
}

// The record stays in the chat with that member: stored here once, then shown by an open chat.
void CallViewController::insertMessageWithStr(const std::string& str) {
    auto text = KQChatText::initWithText(str);
    auto record = KQMessage::initWithReceiver(chatter_, {KQTextMessageBody::initWithChatObject(text)});
    // The clock in milliseconds serves as the time stamp and, in hexadecimal, as the message id:
    // 1700000000000 gives "18bcfe56800". A 64-bit value needs at most 16 digits and the final
    // zero, so 24 characters are enough.
    const auto millis = static_cast<std::int64_t>(platform::Clock::current()->secondsSince1970() * 1000);
    char id[24];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(millis));
    record->setMessageId(std::string(id));
    record->setTimestamp(millis);
    record->setIsRead(true);
    record->setDeliveryState(KQMessageDeliveryStateDelivered);
    // Without a session or a chat manager nothing is stored, but the notification below still goes
    // out.
    if (appSession_) {
        if (auto chats = appSession_->chatManager()) chats->insertMessageToDB(record, true);
    }
    platform::NotificationCenter::defaultCenter().post(kInsertCallMessage, record);
}

// ---- controls

void CallViewController::answer() {
    // Only asks the call centre to answer. The clock, the controls and the camera frames wait for
    // the answered status.
    showHint(appString("call.init"));
    auto& audio = platform::AVAudioSession::sharedInstance();
    // Remembered before it is changed, so that hangup() can put it back. The category is set only
    // if it is not play-and-record already.
    audioCategory_ = audio.category();
    if (*audioCategory_ != platform::AVAudioSessionCategoryPlayAndRecord) {
        audio.setCategory(platform::AVAudioSessionCategoryPlayAndRecord);
        audio.setActive(true, 0);
    }
    if (auto calls = this->calls()) calls->answerCall(session_.sessionId);
}

void CallViewController::reject() {
    stopClock();
    showHint(appString("call.rejected"));
    auto calls = this->calls();
    // An end request without a call id fails at once: nothing will end the call for us.
    if (session_.sessionId.empty() || !calls) return close();
    // The screen stays open here; the ended status that follows writes the record and closes it.
    calls->endCall(session_.sessionId, kReasonReject);
}

void CallViewController::hangup() {
    // Hides the remote picture while the screen waits for the ended status.
    if (openGLView) openGLView->setHidden(true);
    stopClock();
    if (propertyTimer_) propertyTimer_->cancel();
    propertyTimer_ = nullptr;
    showHint(appString("call.dealloc"));
    auto& audio = platform::AVAudioSession::sharedInstance();
    // Empty if answer() did not run, as in a call started from this side; the category is then
    // left alone.
    if (audioCategory_) audio.setCategory(*audioCategory_);
    audio.setActive(true, 0);
    auto calls = this->calls();
    if (session_.sessionId.empty() || !calls) return close();
    calls->endCall(session_.sessionId, kReasonHangup);
}

void CallViewController::silence() {
    // The button's selected state is the only record of the mute, so it is flipped first and the
    // new state is sent.
    silenceButton->setSelected(!silenceButton->isSelected());
    if (auto calls = this->calls()) calls->markSilence(session_.sessionId, silenceButton->isSelected());
}

void CallViewController::speakerOut() {
    auto& audio = platform::AVAudioSession::sharedInstance();
    // Here the button is flipped last, so the negation gives the state after the tap: the first
    // tap passes true and then selects the button.
    audio.overrideOutputAudioPort(!speakerOutButton->isSelected());
    audio.setActive(true, 0);
    speakerOutButton->setSelected(!speakerOutButton->isSelected());
}

// Shows or hides both bars, leaving the video free. Voice calls ignore it, since hiding the bars
// would uncover nothing.
void CallViewController::viewTapAction() {
    if (session_.type != CallSession::kTypeVideo) return;
    topView->setHidden(!topView->isHidden());
    actionView->setHidden(!actionView->isHidden());
    if (!propertyView) return;
    CGRect frame = propertyView->frame();
    // The panel keeps its 90 points above whatever is below it. With a height of 480 it sits at y
    // = 210 over the visible bar (480 - 180 - 90) and at y = 390 when the bar is hidden.
    frame.origin.y = (actionView->isHidden() ? view()->bounds().size.height : actionView->frame().origin.y) - 90;
    propertyView->setFrame(frame);
}

// ---- closing

void CallViewController::close() {
    // Several paths can end here for the same call, such as an ended status after a cellular one
    // closed the screen; the flag lets just the first through.
    if (closed_) return;
    closed_ = true;
    hasSession_ = false;
    // Cleared before the drain, so frames still queued return at once instead of being converted.
    answered_ = false;
    stopCapture();
    {
        // Taken only after stopCapture(). Held during the drain it would deadlock, with a queued
        // frame waiting for the mutex and the drain waiting for that frame.
        std::lock_guard lock(frameMutex_);
        engine_ = nullptr;
    }
    if (openGLView) openGLView->setHidden(true);
    if (propertyView) propertyView->removeFromSuperview();
    propertyView = nullptr;
    hideHud(*this);
    stopClock();
    if (propertyTimer_) propertyTimer_->cancel();
    propertyTimer_ = nullptr;
    if (smallView) smallView->removeFromSuperview();
    smallView = nullptr;
    if (openGLView) openGLView->removeFromSuperview();
    auto self = selfAs<CallViewController>();
    // The block owns the screen, so it lives until the dismissal even if all others let go.
    // Putting this off also means that a status event on the main queue finishes before the screen
    // leaves the call centre's delegates.
    platform::DispatchQueue::main()->async([self] {
        platform::AVAudioSession::sharedInstance().setActive(false, 0);
        if (auto calls = self->calls()) calls->removeDelegate(self.get());
        platform::NotificationCenter::defaultCenter().post(kCallControllerClose);
        self->dismissViewControllerAnimated(true, nullptr);
    });
}

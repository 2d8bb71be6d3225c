#pragma once
// The full call screen of one voice or video call with one other member: who and the state,
// answer and reject (incoming) or hang up, silence and speaker once answered, the talk clock, in
// a video call the remote picture full screen, the camera path into the call engine and the
// statistics panel ("showCallInfo"). When the call ends it stores the call record in the chat
// with that member and posts it with "insertCallMessage"; closing posts "callControllerClose".
//
// Main thread, except captureOutput (the camera's serial queue), which reads the session through
// an atomic snapshot and touches only the frame buffers. Closing stops the capture and drains
// its queue before the session and the buffers go.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/ui/AVCaptureVideoPreviewLayer.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIViewController.h"
#include "session/CallCenter.h"
#include "shell/CallFramePath.h"

class AppSession;
class KQMessage;

class CallViewController : public ui::UIViewController,
                           public CallCenterDelegate,
                           public ui::UIAlertViewDelegate,
                           public platform::AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    static constexpr const char* kBitrateDefault = "TessaVoLocalCallBitrate";
    static constexpr const char* kShowCallInfoDefault = "showCallInfo";
    static constexpr const char* kInsertCallMessage = "insertCallMessage";
    static constexpr const char* kCallControllerClose = "callControllerClose";
    static constexpr long kErrorAlertTag = 100;

    static std::shared_ptr<CallViewController> initWithSession(std::shared_ptr<AppSession> appSession,
                                                               const CallSession& session, bool isIncoming);
    ~CallViewController() override;

    // The camera may be used; otherwise an alert says so.
    static bool canVideo();
    // Stores a text that scans as one whole integer under kBitrateDefault; anything else is left.
    static void saveBitrate(const std::string& text);
    // The cellular call centre's event: a phone call comes in. The newest open screen ends its
    // call (reason 3) and closes.
    static void cellularCallIncoming();

    const CallSession& session() const { return session_; }
    bool isIncoming() const { return incoming_; }
    bool isClosed() const { return closed_; }
    const std::string& chatter() const { return chatter_; }
    int timeLength() const { return timeLength_; }
    bool isShowCallInfo() const;
    bool clockRunning() const { return timeTimer_ != nullptr; }
    bool statisticsRunning() const { return propertyTimer_ != nullptr; }
    // Frames handed to the call engine.
    int framesProcessed() const { return framesProcessed_.load(); }
    const CallFramePath& framePath() const { return framePath_; }

    std::shared_ptr<ui::UIView> topView, actionView, smallView, propertyView, openGLView;
    std::shared_ptr<ui::UILabel> statusLabel, timeLabel, nameLabel, silenceLabel, speakerOutLabel;
    std::shared_ptr<ui::UILabel> sizeLabel, timedelayLabel, framerateLabel, lostcntLabel, localBitrateLabel,
        remoteBitrateLabel;
    std::shared_ptr<ui::UIImageView> headerImageView;
    std::shared_ptr<ui::UIButton> silenceButton, speakerOutButton, rejectButton, answerButton, hangupButton;
    std::shared_ptr<ui::UITapGestureRecognizer> tapRecognizer;
    // The camera path of a video call: the front camera into the frame path, and its picture in
    // the small preview. All null once the screen closes.
    std::shared_ptr<platform::AVCaptureSession> captureSession;
    std::shared_ptr<platform::AVCaptureDeviceInput> captureInput;
    std::shared_ptr<platform::AVCaptureVideoDataOutput> captureDataOutput;
    std::shared_ptr<ui::AVCaptureVideoPreviewLayer> smallCaptureLayer;

    void viewDidLoad() override;

    // Controls.
    void answer();
    void reject();
    void hangup();
    void silence();
    void speakerOut();
    void viewTapAction();
    void timeTimerAction();

    // One camera frame (bi-planar 4:2:0), on the capture queue; handed on only while answered.
    void captureOutput(const CameraFrame& frame);
    // The capture output's picture: locked, read as a frame, unlocked; one that cannot be locked
    // is skipped.
    void captureOutputDidOutputSampleBuffer(const platform::AVCaptureVideoDataOutput& output,
                                            const platform::CMSampleBuffer& sampleBuffer) override;
    // The capture queue frames arrive on.
    const std::shared_ptr<platform::DispatchQueue>& captureQueue() const { return captureQueue_; }

    void callSessionStatusChanged(const CallSession& session, std::int64_t reason, const std::string& error) override;
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

    // The clock text for n seconds of talk.
    static std::string clockText(int seconds);

    explicit CallViewController(std::shared_ptr<AppSession> appSession);

private:
    std::shared_ptr<CallCenter> calls() const { return CallCenter::shared(); }
    void setupSubviews();
    void initializeCamera();
    void reloadPropertyData();
    void insertMessageWithStr(const std::string& str);
    void stopClock();
    void stopCapture();
    void close();

    std::shared_ptr<AppSession> appSession_;
    CallSession session_;
    bool hasSession_ = true;
    std::atomic<bool> answered_{false};  // status 6, read by the capture queue
    bool incoming_ = false;
    bool closed_ = false;
    std::string chatter_;
    int timeLength_ = 0;
    std::optional<std::string> audioCategory_;
    std::shared_ptr<platform::DispatchTimer> timeTimer_, propertyTimer_;

    std::shared_ptr<platform::DispatchQueue> captureQueue_;
    std::mutex frameMutex_;  // the capture queue's frame path and engine
    CallFramePath framePath_;
    std::shared_ptr<CallCenter> engine_;  // under frameMutex_; dropped when the screen closes
    std::atomic<int> framesProcessed_{0};
};

#pragma once
// The scanner: the camera's picture behind a dimmed surround (QRCodeBacgrouView) with a clear
// 218-point square in the middle of the screen (QRCodeAreaView, its frame and a sweeping line).
// Codes read inside the square arrive as metadata texts on main; the first of a read decides:
// a member code opens the add-friend search for the name, an address asks "提示" before the
// browser opens it, anything else shows on ShowStringViewController. Reading stops after a
// read and starts again when the scanner appears. The sweep's timer is made when the scanner
// appears and cancelled when it disappears. The camera (platform::CameraSource, played by the
// video-file camera) runs while the scanner reads: its pictures show behind the surround and go
// to cameraPicture on main. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/media/QRCode.h"
#include "platform/media/VideoFileCamera.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"

namespace platform {
class DispatchTimer;
}
class AppSession;

// The scan square: 218 × 218, centred on the main screen.
ui::CGRect qrScanSquare();

class QRCodeBacgrouView : public ui::UIView {
public:
    using UIView::UIView;
    void initialize() override;
    void drawRect(ui::CGRect rect) override;
    // The four dim bands around the square (top, left, right, bottom).
    std::vector<ui::CGRect> dimBands() const;
    ui::CGRect scanFrame{};
};

class QRCodeAreaView : public ui::UIView {
public:
    static constexpr double kInterval = 0.01;
    using UIView::UIView;
    void initialize() override;
    void drawRect(ui::CGRect rect) override;
    // One step of the line: down one point, back to 0 past the height.
    void advanceLine();
    void startAnimaion();
    void stopAnimaion();
    // Cancels the timer (startAnimaion makes a new one).
    void invalidate();
    bool isSweeping() const { return timer && running_; }

    ui::CGPoint position{0, 0};
    std::shared_ptr<platform::DispatchTimer> timer;

private:
    bool running_ = false;
};

class QRCodeVC : public ui::UIViewController {
public:
    explicit QRCodeVC(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The camera's metadata: the texts of the codes read, in the reader's order.
    void captureOutputDidOutputMetadataObjects(const std::vector<std::string>& texts);
    // A camera picture (the screen's size in pixels): the codes inside the square go to the
    // metadata handler while the session runs.
    void cameraPicture(const platform::GreyImage& picture);

    void clickBackButton();
    bool isRunning() const { return running_; }
    // Whether the camera is delivering pictures.
    bool cameraRunning() const { return cameraRunning_; }
    ~QRCodeVC() override;

    std::shared_ptr<QRCodeAreaView> areaView() const { return areaView_; }

private:
    void openAddress(const std::string& address);
    // The session's start and stop: the camera opened at the screen's size on the first start.
    void startCamera();
    void stopCamera();
    void showPreview(const platform::GreyImage& picture);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<QRCodeAreaView> areaView_;
    bool running_ = false;
    std::unique_ptr<platform::VideoFileCamera> camera_;
    bool cameraRunning_ = false;
    unsigned cameraRun_ = 0;  // counts the camera's starts
    std::shared_ptr<ui::UIImageView> preview_;
};

// The chat screen's actions: sending, the input bar, the panels and the picker, taps on
// messages, resending, the long-press menu and the chatroom.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "chatkit/input/VelkChatToolbar.h"
#include "chatkit/input/VelkRecordView.h"
#include "chatkit/messages/VelkMessageCell.h"
#include "chatkit/messages/VelkMessageReadManager.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "chatkit/messages/VelkMessageViewController+Private.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AVAssetExportSession.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVURLAsset.h"
#include "platform/ui/MPMoviePlayerViewController.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UITableView.h"
#include "base/UIViewController+HUD.h"

using namespace ui;
using namespace velkchat;

namespace {

// Looks at the first body alone. A body that holds no file, or a file without a path, gives an
// empty string, which the callers take as nothing to open.
std::string localPathOf(const std::shared_ptr<KQMessage>& message) {
    auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(firstBody(message));
    return file ? file->localPath().value_or("") : "";
}

KQAttachmentDownloadStatus attachmentStatusOf(const std::shared_ptr<KQMessage>& message) {
    auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(firstBody(message));
    // A message without a file body counts as failed, so a tap on it takes the download path
    // instead of opening something.
    return file ? file->attachmentDownloadStatus() : KQAttachmentDownloadFailed;
}

}  // namespace

// ---- sending -----------------------------------------------------------------------------------

void VelkMessageViewController::sendTextMessage(const std::string& text) { sendTextMessage(text, std::nullopt); }

void VelkMessageViewController::sendTextMessage(const std::string& text, const std::optional<platform::Value>& ext) {
    // The helper hands back the message it made, which is listed at once without waiting for an
    // answer from the server. Text reports no progress, hence the null delegate.
    auto message = VelkSDKHelper::sendTextMessage(chatManager(), text, chatter_, _messageTypeFromConversationType(), false, ext);
    addMessageToDataSource(message, nullptr);
}

void VelkMessageViewController::sendLocationMessageLatitude(double latitude, double longitude,
                                                            const std::string& address) {
    auto message = VelkSDKHelper::sendLocationMessageWithLatitude(chatManager(), latitude, longitude, address, chatter_,
                                                                  _messageTypeFromConversationType(), false, std::nullopt);
    addMessageToDataSource(message, nullptr);
}

std::shared_ptr<IKQChatProgressDelegate> VelkMessageViewController::_progressDelegateFor(std::int64_t bodyType) {
    auto self = selfAs<VelkMessageViewController>();
    if (auto ds = dataSource()) {
        // An answer from the data source wins even when it holds a null delegate. The screen
        // itself reports progress only when there is no data source or it gives no answer.
        if (auto answered = ds->messageViewControllerProgressDelegateForMessageBodyType(self, bodyType)) return *answered;
    }
    return self;
}

void VelkMessageViewController::sendImageMessage(const std::shared_ptr<UIImage>& image) {
    // Asked once, so that sending and listing the message get the same progress delegate.
    auto progress = _progressDelegateFor(KQMessageBodyTypeImage);
    auto message = VelkSDKHelper::sendImageMessageWithImage(chatManager(), image, chatter_, _messageTypeFromConversationType(), false,
                                                            std::nullopt, progress);
    addMessageToDataSource(message, progress);
}

void VelkMessageViewController::sendVoiceMessageWithLocalPath(const std::string& localPath, std::int64_t duration) {
    auto progress = _progressDelegateFor(KQMessageBodyTypeVoice);
    auto message = VelkSDKHelper::sendVoiceMessageWithLocalPath(chatManager(), localPath, duration, chatter_,
                                                                _messageTypeFromConversationType(), false, std::nullopt,
                                                                progress);
    addMessageToDataSource(message, progress);
}

void VelkMessageViewController::sendVideoMessageWithURL(const std::string& url) {
    auto progress = _progressDelegateFor(KQMessageBodyTypeVideo);
    auto message = VelkSDKHelper::sendVideoMessageWithURL(chatManager(), url, chatter_, _messageTypeFromConversationType(), false,
                                                          std::nullopt, progress);
    addMessageToDataSource(message, progress);
}

void VelkMessageViewController::sendLocationLatitude(double latitude, double longitude, const std::string& address) {
    sendLocationMessageLatitude(latitude, longitude, address);
}

// ---- input bar ---------------------------------------------------------------------------------

void VelkMessageViewController::chatToolbarDidChangeFrameToHeight(double height) {
    if (!tableView) return;
    CGRect frame = tableView->frame();
    frame.origin.y = 0;
    // The table gets what the bar leaves over: a view 600 high with a bar of 50 leaves 550.
    frame.size.height = view()->frame().size.height - height;
    // The block holds the table and the finished frame, so it does not depend on the screen.
    UIView::animateWithDuration(0.3, [table = tableView, frame] { table->setFrame(frame); });
    _scrollViewToBottom(false);
}

void VelkMessageViewController::inputTextViewWillBeginEditing(const std::shared_ptr<VelkTextView>&) {
    // The menu controller is shared by the whole app, so the copy and delete items of an earlier
    // long press would otherwise turn up in the text view's own menu.
    UIMenuController::sharedMenuController().setMenuItems({});
}

void VelkMessageViewController::didSendText(const std::string& text) {
    // Empty text is stopped here, as sendTextMessage does not check for it.
    if (!text.empty()) sendTextMessage(text);
}

void VelkMessageViewController::didSendText(const std::string& text, const platform::Value& ext) {
    if (!text.empty()) sendTextMessage(text, ext);
}

bool VelkMessageViewController::_canRecord() {
    // Reads the leading number of the version, so "7.1.2" counts as 7.1. Below 7 no permission is
    // asked for and canRecord_ is returned as it stands.
    if (std::atof(UIDevice::currentDevice()->systemVersion().c_str()) >= 7) {
        std::weak_ptr<VelkMessageViewController> weak = weakSelf();
        // The answer may come after this method has returned, so the caller gets what canRecord_
        // holds at that moment. A permission granted in the system's prompt then counts from a
        // later press.
        platform::AVAudioSession::sharedInstance().requestRecordPermission([weak](bool granted) {
            if (auto self = weak.lock()) self->canRecord_ = granted;
        });
    }
    return canRecord_;
}

void VelkMessageViewController::didStartRecordingVoiceAction(const std::shared_ptr<UIView>& view) {
    auto self = selfAs<VelkMessageViewController>();
    auto d = delegate();
    // True from the delegate means it showed the press itself, so the kit's record view is not
    // told. The recording below starts either way.
    if (!(d && d->messageViewControllerDidSelectRecordView(self, view, VelkRecordViewTypeTouchDown))) {
        if (auto record = std::dynamic_pointer_cast<VelkRecordView>(recordView)) record->recordButtonTouchDown();
    }
    // Without permission it stops before the record view is put on the screen and before anything
    // is recorded.
    if (!_canRecord()) return;
    if (recordView) {
        // The parameter named view hides the member function, hence this->. The centre is set in
        // the coordinates of the screen's view, which becomes the parent.
        const CGRect bounds = this->view()->bounds();
        recordView->setCenter(CGPointMake(bounds.size.width / 2, bounds.size.height / 2));
        this->view()->addSubview(recordView);
        this->view()->bringSubviewToFront(recordView);
    }
    static std::mt19937 random{std::random_device{}()};
    const auto seconds = static_cast<long long>(platform::Clock::current()->secondsSince1970());
    // Whole seconds followed by a number of up to five digits, without padding: 1700000000 and 42
    // give "170000000042". The random part keeps apart recordings started within the same second.
    const std::string fileName =
        std::to_string(seconds) + std::to_string(std::uniform_int_distribution<int>(0, 99999)(random));
    KQCDDeviceManager::sharedInstance()->asyncStartRecordingWithFileName(fileName, [](std::shared_ptr<platform::Error>) {});
}

void VelkMessageViewController::didCancelRecordingVoiceAction(const std::shared_ptr<UIView>& view) {
    // Cancelled before the delegate is asked, so its answer decides about the record view alone
    // and not about the recording.
    KQCDDeviceManager::sharedInstance()->cancelCurrentRecording();
    auto d = delegate();
    if (d && d->messageViewControllerDidSelectRecordView(selfAs<VelkMessageViewController>(), view,
                                                         VelkRecordViewTypeTouchUpOutside))
        return;
    // Reached when the delegate did not handle the event. One that answers true must take the
    // record view off the screen itself.
    if (auto record = std::dynamic_pointer_cast<VelkRecordView>(recordView)) record->recordButtonTouchUpOutside();
    if (recordView) recordView->removeFromSuperview();
}

void VelkMessageViewController::didFinishRecoingVoiceAction(const std::shared_ptr<UIView>& view) {
    auto d = delegate();
    // The answer covers the record view alone; the recording is stopped and sent in both cases.
    // That is why this method does not return early as the cancel and drag methods do.
    if (!(d && d->messageViewControllerDidSelectRecordView(selfAs<VelkMessageViewController>(), view,
                                                           VelkRecordViewTypeTouchUpInside))) {
        if (auto record = std::dynamic_pointer_cast<VelkRecordView>(recordView)) record->recordButtonTouchUpInside();
        if (recordView) recordView->removeFromSuperview();
    }
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    KQCDDeviceManager::sharedInstance()->asyncStopRecordingWithCompletion(
        [weak](std::optional<std::string> path, std::int64_t duration, std::shared_ptr<platform::Error> error) {
            // Whatever queue the recorder answers on, the screen acts on the main thread.
            platform::DispatchQueue::main()->async([weak, path, duration, error] {
                // A recording that ends after the screen has gone is dropped without being sent.
                auto self = weak.lock();
                if (!self) return;
                // An error and a missing path are treated alike: a short notice and no message.
                if (error || !path) {
                    showHudInView(*self, self->view(), localized("media.timeShort"));
                    // The notice stays for one second. The screen may close in that time, so it is
                    // looked up again instead of being kept alive by the timer.
                    platform::DispatchQueue::main()->after(std::chrono::seconds(1), [weak] {
                        if (auto s = weak.lock()) hideHud(*s);
                    });
                    return;
                }
                self->sendVoiceMessageWithLocalPath(*path, duration);
            });
        });
}

void VelkMessageViewController::didDragInsideAction(const std::shared_ptr<UIView>& view) {
    auto d = delegate();
    if (d && d->messageViewControllerDidSelectRecordView(selfAs<VelkMessageViewController>(), view,
                                                         VelkRecordViewTypeDragInside))
        return;
    // Dragging changes the look of the record view; the recording runs on until it is finished or
    // cancelled.
    if (auto record = std::dynamic_pointer_cast<VelkRecordView>(recordView)) record->recordButtonDragInside();
}

void VelkMessageViewController::didDragOutsideAction(const std::shared_ptr<UIView>& view) {
    auto d = delegate();
    if (d && d->messageViewControllerDidSelectRecordView(selfAs<VelkMessageViewController>(), view,
                                                         VelkRecordViewTypeDragOutside))
        return;
    // Leaving the button does not cancel yet. The finger can come back in, and the release
    // decides.
    if (auto record = std::dynamic_pointer_cast<VelkRecordView>(recordView)) record->recordButtonDragOutside();
}

// ---- more panel and picker ---------------------------------------------------------------------

namespace {
// The picker's delegate: hands its answers to the screen.
class PickerForwarder : public UIImagePickerControllerDelegate {
public:
    explicit PickerForwarder(std::weak_ptr<VelkMessageViewController> screen) : screen_(std::move(screen)) {}
    void imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker, const UIImagePickerInfo& info) override {
        if (auto s = screen_.lock()) s->imagePickerControllerDidFinishPickingMediaWithInfo(picker, info);
    }
    void imagePickerControllerDidCancel(const Picker& picker) override {
        if (auto s = screen_.lock()) s->imagePickerControllerDidCancel(picker);
    }

private:
    // Weak because the screen owns this object through pickerDelegate_; a strong pointer back
    // would keep both alive for good.
    std::weak_ptr<VelkMessageViewController> screen_;
};
}  // namespace

const std::shared_ptr<UIImagePickerController>& VelkMessageViewController::imagePicker() {
    // Made on first use and kept, so later openings show the same picker again.
    if (!imagePicker_) {
        imagePicker_ = UIImagePickerController::init();
        imagePicker_->setModalPresentationStyle(UIModalPresentationOverFullScreen);
        // Kept in a member so that the forwarder lives at least as long as the screen holds it,
        // however the picker stores its delegate.
        pickerDelegate_ = std::make_shared<PickerForwarder>(weakSelf());
        imagePicker_->setDelegate(pickerDelegate_);
    }
    return imagePicker_;
}

void VelkMessageViewController::_presentPicker(UIImagePickerControllerSourceType source,
                                               std::vector<std::string> mediaTypes) {
    if (auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(chatToolbar_)) bar->endEditing(true);
    auto picker = imagePicker();
    // The picker is reused, so source and media types are both set on each opening. Otherwise the
    // photo library, which is opened for pictures, would still offer movies after a use of the
    // camera.
    picker->setSourceType(source);
    picker->setMediaTypes(std::move(mediaTypes));
    presentViewController(picker, true);
    // This flag and the helper's picker flag are turned back in _finishPicking, so each way out of
    // the picker has to pass through there.
    setIsViewDidAppear(false);
    VelkSDKHelper::shareHelper()->setIsShowingimagePicker(true);
}

void VelkMessageViewController::moreViewPhotoAction(const Panel&) {
    _presentPicker(UIImagePickerControllerSourceTypePhotoLibrary, {kUTTypeImage});
}

void VelkMessageViewController::moreViewTakePicAction(const Panel&) {
    _presentPicker(UIImagePickerControllerSourceTypeCamera, {kUTTypeImage, kUTTypeMovie});
}

void VelkMessageViewController::moreViewLocationAction(const Panel&) {
    if (auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(chatToolbar_)) bar->endEditing(true);
    auto screen = VelkLocationViewController::init();
    // The chosen place comes back through the delegate. Without a navigation controller the new
    // screen is simply dropped.
    screen->setDelegate(selfAs<VelkMessageViewController>());
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

namespace {
// The screen starts no call itself: it posts who is to be called, with type 0 for audio and 1 for
// video, and leaves the rest to whoever observes the notification.
void postCallOut(const std::string& chatter, int type) {
    platform::Value info = platform::Value::object();
    info["chatter"] = chatter;
    info["type"] = type;
    platform::NotificationCenter::defaultCenter().post(VelkMessageViewController::kCallOutWithChatter,
                                                      std::make_shared<platform::Value>(info));
}
}  // namespace

void VelkMessageViewController::moreViewAudioCallAction(const Panel&) {
    if (auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(chatToolbar_)) bar->endEditing(true);
    // The conversation's own chatter comes first; the stored name serves while there is no
    // conversation.
    postCallOut(conversation_ ? conversation_->chatter() : chatter_, 0);
}

void VelkMessageViewController::moreViewVideoCallAction(const Panel&) {
    if (auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(chatToolbar_)) bar->endEditing(true);
    postCallOut(conversation_ ? conversation_->chatter() : chatter_, 1);
}

void VelkMessageViewController::moreViewDidItemInMoreViewAtIndex(const Panel& panel, std::int64_t index) {
    if (auto d = delegate()) d->messageViewControllerDidSelectMoreView(selfAs<VelkMessageViewController>(), panel, index);
}

std::string VelkMessageViewController::mp4PathFor(const std::string& moviePath) {
    std::filesystem::path base(moviePath);
    std::filesystem::path candidate = base;
    candidate.replace_extension("mp4");
    std::error_code ec;
    // The first comparison covers a movie that is an mp4 already, which the export must not write
    // over. So clip.mov becomes clip.mp4, or clip-1.mp4 when that exists, and clip.mp4 goes
    // straight to clip-1.mp4. A failing existence check counts as a free name.
    for (int n = 1; candidate == base || std::filesystem::exists(candidate, ec); ++n) {
        candidate = base;
        // Built from the original stem each time, so the names run clip-1, clip-2 and not
        // clip-1-2.
        candidate.replace_filename(base.stem().string() + "-" + std::to_string(n) + ".mp4");
    }
    return candidate.string();
}

void VelkMessageViewController::_convert2Mp4(const std::string& moviePath,
                                             std::function<void(std::optional<std::string>)> done) {
    // Early failures and the export's end both go through here, so done runs on the main queue and
    // not before this method has returned.
    auto finish = [done](std::optional<std::string> path) {
        platform::DispatchQueue::main()->async([done, path] { done(path); });
    };
    auto asset = platform::AVURLAsset::assetWithPath(moviePath);
    if (!asset) return finish(std::nullopt);
    const auto presets = platform::AVAssetExportSession::exportPresetsCompatibleWithAsset(*asset);
    // Asks first whether the movie can be exported at this quality; if not, the caller gets
    // nullopt and no output path is chosen.
    if (std::find(presets.begin(), presets.end(), platform::AVAssetExportPresetHighestQuality) == presets.end())
        return finish(std::nullopt);
    auto session = platform::AVAssetExportSession::exportSessionWithAsset(asset, platform::AVAssetExportPresetHighestQuality);
    if (!session) return finish(std::nullopt);
    session->setOutputPath(mp4PathFor(moviePath));
    session->setShouldOptimizeForNetworkUse(true);
    session->setOutputFileType(platform::AVFileTypeMPEG4);
    // Nothing waits here: the export's end comes back on the main queue.
    session->exportAsynchronouslyWithCompletionHandler([session, finish] {
        if (session->status() == platform::AVAssetExportSessionStatus::Completed)
            finish(session->outputPath());
        else
            finish(std::nullopt);
    });
}

void VelkMessageViewController::imagePickerControllerDidFinishPickingMediaWithInfo(const Picker&,
                                                                                   const UIImagePickerInfo& info) {
    // A missing media type compares as empty and falls through to the picture branch. When there
    // is no picture either, nothing is sent and the picker just closes.
    if (info.stringForKey(UIImagePickerControllerMediaType).value_or("") == kUTTypeMovie) {
        const std::string picked = VelkSDKHelper::relativePathOfURL(info.stringForKey(UIImagePickerControllerMediaURL).value_or(""));
        std::weak_ptr<VelkMessageViewController> weak = weakSelf();
        // The path is captured along with the weak screen because the source file is dealt with
        // even when the screen has gone.
        _convert2Mp4(picked, [weak, picked](std::optional<std::string> mp4) {
            auto self = weak.lock();
            if (!mp4) {
                // The picked movie stays where it is.
                showHint(localized("message.videoFail"));
                return;
            }
            std::error_code ec;
            // Deleted only now that the mp4 exists, so a failed conversion does not lose the
            // movie. The mp4 has a different path by construction, so it is not the file removed
            // here.
            std::filesystem::remove(picked, ec);  // a failure to delete is ignored
            if (self) self->sendVideoMessageWithURL(*mp4);
        });
    } else if (auto image = info.imageForKey(UIImagePickerControllerOriginalImage)) {
        sendImageMessage(image);
    }
    // The picker closes at once. A movie may still be converting then, and its message appears
    // when that is done.
    _finishPicking();
}

void VelkMessageViewController::imagePickerControllerDidCancel(const Picker&) { _finishPicking(); }

void VelkMessageViewController::_finishPicking() {
    // Shared end of picking and cancelling, undoing the flags set in _presentPicker. The member is
    // tested directly, because imagePicker() would make a picker just to close it.
    if (imagePicker_) imagePicker_->dismissViewControllerAnimated(true);
    setIsViewDidAppear(true);
    VelkSDKHelper::shareHelper()->setIsShowingimagePicker(false);
}

// ---- taps on messages --------------------------------------------------------------------------

bool VelkMessageViewController::messageCellSelected(const Model& model) {
    if (!model) return true;
    if (auto d = delegate()) {
        // No answer counts as not handled. When the delegate does handle the tap, the kit opens
        // nothing but still reports the message as read.
        if (d->messageViewControllerDidSelectMessageModel(selfAs<VelkMessageViewController>(), model).value_or(false)) {
            _sendHasReadResponseForMessages({model->message()}, true);
            return true;
        }
    }
    switch (model->bodyType()) {
    case KQMessageBodyTypeImage:
        // Cleared here for pictures, and below for files; the video, location and voice methods
        // clear it themselves.
        scrollToBottomWhenAppear = false;
        _imageMessageCellSelected(model);
        break;
    case KQMessageBodyTypeVideo: _videoMessageCellSelected(model); break;
    case KQMessageBodyTypeLocation: _locationMessageCellSelected(model); break;
    case KQMessageBodyTypeVoice: _audioMessageCellSelected(model); break;
    case KQMessageBodyTypeFile:
        scrollToBottomWhenAppear = false;
        showHint("Custom implementation!");
        break;
    default: break;
    }
    return true;
}

void VelkMessageViewController::_showPictureAtPath(const std::string& path) {
    auto image = UIImage::imageWithContentsOfFile(path);
    if (!image) return;  // a file that does not load shows nothing
    // A list of one replaces the photos the shared browser held, so pictures opened earlier do not
    // show up beside this one.
    VelkMessageReadManager::defaultManager()->showBrowserWithImages({image});
}

// Goes through three stages: a missing thumbnail is fetched first, a picture already on disk is
// shown, and otherwise the picture is downloaded and then shown.
void VelkMessageViewController::_imageMessageCellSelected(const Model& model) {
    auto message = model->message();
    auto body = std::dynamic_pointer_cast<KQImageMessageBody>(firstBody(message));
    if (!body) return;
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    // This tap just fetches the thumbnail and redraws the row; the picture itself opens on a later
    // tap, once the thumbnail is there.
    if (body->thumbnailDownloadStatus() != KQAttachmentDownloadSucceeded) {
        chatManager()->asyncFetchMessageThumbnail(
            message, nullptr,
            [weak, message](const std::shared_ptr<KQMessage>&, std::shared_ptr<KQError> error) {
                auto self = weak.lock();
                if (!self) return;
                if (error)
                    showHint(localized("message.thumImageFail"));
                else
                    self->reloadTableViewDataWithMessage(message);
            },
            nullptr);
        return;
    }
    if (body->attachmentDownloadStatus() == KQAttachmentDownloadSucceeded) {
        _sendHasReadResponseForMessages({message}, true);
        std::string path = message ? body->localPath().value_or("") : model->fileLocalPath();
        // A finished download without a path is not an error here: it falls through and the
        // picture is fetched again.
        if (!path.empty()) {
            _showPictureAtPath(path);
            return;
        }
    }
    showHudInView(*this, view(), localized("message.downloadingImage"));
    // The screen is held weakly during the download. If it closes meanwhile, the result is ignored
    // and no browser opens over another screen.
    chatManager()->asyncFetchMessage(
        message, nullptr,
        [weak, model](const std::shared_ptr<KQMessage>& fetched, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            std::string path;
            if (!error) {
                self->_sendHasReadResponseForMessages({fetched ? fetched : model->message()}, true);
                // The fetched message knows where the download went; the model's path is used when
                // the fetch handed back no message.
                path = fetched ? localPathOf(fetched) : model->fileLocalPath();
            }
            // A fetch that reports no error but leaves no path fails as well, since there is no
            // file to load.
            if (error || path.empty()) {
                showHint(localized("message.imageFail"));
                return;
            }
            self->_showPictureAtPath(path);
        },
        nullptr);
}

void VelkMessageViewController::_playVideoAtPath(const Model& model, const std::string& path) {
    // Sent as the video is about to play, not on the tap, so a failed download does not report the
    // message as read.
    _sendHasReadResponseForMessages({model->message()}, true);
    auto player = MPMoviePlayerViewController::initWithContentURL("file://" + path);
    player->setMovieSourceType(MPMovieSourceTypeFile);
    player->moviePlayer()->prepareToPlay();
    presentMoviePlayerViewControllerAnimated(*this, player);
}

void VelkMessageViewController::_videoMessageCellSelected(const Model& model) {
    scrollToBottomWhenAppear = false;
    std::string path = model->fileLocalPath();
    // The message body's path stands in when the model has none.
    if (path.empty()) path = localPathOf(model->message());
    // Without a path it ends here even if a download were possible, because the download's handler
    // plays this same path afterwards.
    if (path.empty()) {
        showHint(localized("message.videoFail"));
        return;
    }
    // A path alone does not prove that the file is complete, so the download status decides
    // between playing now and fetching first.
    if (attachmentStatusOf(model->message()) == KQAttachmentDownloadSucceeded) {
        _playVideoAtPath(model, path);
        return;
    }
    showHudInView(*this, view(), localized("message.downloadingVideo"));
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    chatManager()->asyncFetchMessage(
        model->message(), nullptr,
        [weak, model, path](const std::shared_ptr<KQMessage>&, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (error)
                showHint(localized("message.videoFail"));
            else
                self->_playVideoAtPath(model, path);
        },
        nullptr);
}

void VelkMessageViewController::_locationMessageCellSelected(const Model& model) {
    scrollToBottomWhenAppear = false;
    auto screen = VelkLocationViewController::initWithLocation({model->latitude(), model->longitude()});
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

void VelkMessageViewController::_audioMessageCellSelected(const Model& model) {
    scrollToBottomWhenAppear = false;
    const auto status = attachmentStatusOf(model->message());
    // Also taken for a message without a file body. The fetch has no completion here, so the voice
    // does not start by itself and needs another tap.
    if (status == KQAttachmentDownloadFailed) {
        showHint(localized("message.downloadingAudio"));
        chatManager()->asyncFetchMessage(model->message(), nullptr);
        return;
    }
    // The hint is the same, but no second fetch is started for a download already under way.
    if (status == KQAttachmentDownloading) {
        showHint(localized("message.downloadingAudio"));
        return;
    }
    if (model->bodyType() != KQMessageBodyTypeVoice) return;
    _sendHasReadResponseForMessages({model->message()}, true);
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    // A tap on the voice now playing gets false and ends below, so it does not start again. For
    // another voice the completion reloads the whole table, as the row that played before and the
    // new one both change.
    const bool play = VelkMessageReadManager::defaultManager()->prepareMessageAudioModel(
        model, [weak](const Model& previous, const Model& current) {
            auto self = weak.lock();
            if (self && (previous || current) && self->tableView) self->tableView->reloadData();
        });
    if (!play) return;
    auto device = KQCDDeviceManager::sharedInstance();
    // The sensor is on from here until the playback handler turns it off.
    device->enableProximitySensor();
    device->asyncPlayingWithPath(model->fileLocalPath(), [weak](std::shared_ptr<platform::Error>) {
        // Play state and the sensor change on the main thread only.
        platform::DispatchQueue::main()->async([weak] {
            // Comes before the reload, so the rows are drawn as no longer playing. The manager and
            // the sensor are shared by the whole app, so both are dealt with even when this screen
            // has gone.
            VelkMessageReadManager::defaultManager()->stopMessageAudioModel();
            auto self = weak.lock();
            if (self && self->tableView) self->tableView->reloadData();
            KQCDDeviceManager::sharedInstance()->disableProximitySensor();
        });
    });
}

void VelkMessageViewController::proximitySensorChanged(bool isCloseToUser) {
    auto& session = platform::AVAudioSession::sharedInstance();
    if (isCloseToUser) {
        // Play-and-record sends sound to the earpiece by default, as suits a phone held to the
        // ear; the playback category below uses the loudspeaker.
        session.setCategory("AVAudioSessionCategoryPlayAndRecord");
    } else {
        session.setCategory(platform::AVAudioSessionCategoryPlayback);
        KQCDDeviceManager::sharedInstance()->disableProximitySensor();
    }
    session.setActive(true, 0);
}

bool VelkMessageViewController::statusButtonSelcted(const Model& model, const std::shared_ptr<VelkMessageCell>& cell) {
    if (!model) return true;
    const auto status = model->messageStatus();
    // A tap counts for a message still pending or failed; in other states it does nothing, so a
    // delivered message is not sent twice.
    if (status != KQMessageDeliveryStatePending && status != KQMessageDeliveryStateFailed) return true;
    // Sends the same message object again, so no new row is needed.
    chatManager()->asyncResendMessage(model->message(), nullptr);
    if (tableView && cell) {
        // The table may no longer know the cell, for instance after it was scrolled away; then
        // there is no row to redraw.
        if (auto path = tableView->indexPathForCell(cell)) _reloadRow(path->row);
    }
    return true;
}

bool VelkMessageViewController::avatarViewSelcted(const Model& model) {
    // Both ways return true. The delegate's answer decides whether the kit leaves the scroll flag
    // alone or clears it.
    if (auto d = delegate(); d && d->messageViewControllerDidSelectAvatarMessageModel(selfAs<VelkMessageViewController>(), model))
        return true;
    scrollToBottomWhenAppear = false;
    return true;
}

// ---- menu --------------------------------------------------------------------------------------

void VelkMessageViewController::handleLongPress(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    // A long press reports several states while the finger stays down; acting on the first one
    // alone opens the menu once.
    if (!recognizer || recognizer->state() != UIGestureRecognizerStateBegan || rows_.empty() || !tableView) return;
    // Taken in the table's own coordinates, which include the scroll offset and so compare
    // directly with the row rects.
    const CGPoint point = recognizer->locationInView(tableView);
    std::optional<NSIndexPath> indexPath;
    for (long row = 0; row < long(rows_.size()); ++row) {
        const CGRect rect = tableView->rectForRowAtIndexPath({0, row});
        // The top edge belongs to the row and the bottom edge to the next: a row at 100 with
        // height 50 takes 100 up to but not including 150. Only the height is checked, so a press
        // beside the bubble counts too.
        if (point.y >= rect.origin.y && point.y < rect.origin.y + rect.size.height) {
            indexPath = NSIndexPath{0, row};
            break;
        }
    }
    if (!indexPath) return;
    auto self = selfAs<VelkMessageViewController>();
    auto ds = dataSource();
    // The menu is opt-in: without a data source, or without an answer from it, a long press does
    // nothing.
    if (!ds || !ds->messageViewControllerCanLongPressRowAtIndexPath(self, *indexPath).value_or(false)) return;
    // True means the data source has dealt with the press itself, and the kit's menu stays closed.
    if (ds->messageViewControllerDidLongPressRowAtIndexPath(self, *indexPath)) return;
    const auto model = rows_.modelAt(indexPath->row);
    // A time row has no model and so no menu.
    if (!model) return;
    auto cell = std::dynamic_pointer_cast<VelkMessageCell>(tableView->cellForRowAtIndexPath(*indexPath));
    if (!cell) return;
    // The system shows the menu for the first responder and asks it which actions it can perform,
    // so this must come before the menu is made visible.
    cell->becomeFirstResponder();
    // The menu later reports just the action's name, so the row it was opened on has to be
    // remembered here.
    menuIndexPath_ = indexPath;
    _showMenuViewController(cell->bubbleView, *indexPath, model->bodyType());
}

void VelkMessageViewController::_showMenuViewController(const std::shared_ptr<UIView>& bubble, const NSIndexPath&,
                                                        std::int64_t messageType) {
    auto& menu = UIMenuController::sharedMenuController();
    const UIMenuItem deleteItem{localized("delete"), "deleteMenuAction:"};
    const UIMenuItem copyItem{localized("copy"), "copyMenuAction:"};
    menuItemsMade_ = true;
    // Copying puts the model's text on the pasteboard, so it is offered for text messages alone.
    if (messageType == KQMessageBodyTypeText)
        menu.setMenuItems({copyItem, deleteItem});
    else
        menu.setMenuItems({deleteItem});
    // The bubble's frame is given in the coordinates of its parent, so the parent goes along as
    // the view the rect belongs to.
    if (bubble) menu.setTargetRect(bubble->frame(), bubble->superview());
    menu.setMenuVisible(true, true);
}

bool VelkMessageViewController::canPerformMenuAction(const std::string& action) const {
    // These names must match those in _showMenuViewController and performMenuAction; an item under
    // another name would not be offered. Saying no to the rest keeps the system's own actions out
    // of the menu.
    return action == "copyMenuAction:" || action == "deleteMenuAction:";
}

void VelkMessageViewController::performMenuAction(const std::string& action) {
    if (action == "copyMenuAction:") copyMenuAction();
    if (action == "deleteMenuAction:") deleteMenuAction();
}

void VelkMessageViewController::copyMenuAction() {
    // The list may have become shorter while the menu was open, so the remembered row is checked
    // again before use.
    if (menuIndexPath_ && menuIndexPath_->row > 0 && menuIndexPath_->row < long(rows_.size())) {
        if (const auto model = rows_.modelAt(menuIndexPath_->row))
            UIPasteboard::generalPasteboard().setString(model->text());
    }
    menuIndexPath_.reset();
}

void VelkMessageViewController::deleteMenuAction() {
    if (menuIndexPath_ && menuIndexPath_->row > 0 && menuIndexPath_->row < long(rows_.size())) {
        const long r = menuIndexPath_->row;
        if (const auto model = rows_.modelAt(r)) {
            // Read before removeRow, which drops the row and the list's hold on the message.
            auto message = model->message();
            if (conversation_ && message) conversation_->removeMessage(message);
            std::vector<NSIndexPath> gone;
            // Can be two rows, the message and the time row it alone was under. The table must be
            // told of exactly the rows that rows_ has lost, or its row count no longer fits.
            for (long row : rows_.removeRow(r)) gone.push_back({0, row});
            // Raised by each deletion and by clearRows, so a count noted earlier shows whether
            // rows have gone since.
            ++deletions_;
            if (tableView) {
                // The rows have left rows_ by now; the table compares its new count with its data
                // when the update ends.
                tableView->beginUpdates();
                tableView->deleteRowsAtIndexPaths(gone, UITableViewRowAnimationFade);
                tableView->endUpdates();
            }
        }
    }
    menuIndexPath_.reset();
}

void VelkMessageViewController::clearRows() {
    // Drops the loaded messages and the time tag as well, so the next message starts with a time
    // row. The conversation's stored messages are not touched.
    rows_.clear();
    ++deletions_;
    if (tableView) tableView->reloadData();
}

// ---- chatroom ----------------------------------------------------------------------------------

void VelkMessageViewController::joinChatroom(const std::string& chatroomId) {
    showHudInView(*this, view(), localized("chatroom.joining"));
    std::weak_ptr<VelkMessageViewController> weak = weakSelf();
    // The handler holds the chat manager strongly and the screen weakly: if the screen closes
    // during the join, the manager is still needed to leave the room again.
    chatManager()->asyncJoinChatroom(chatroomId, [chat = chatManager(), weak, chatroomId](std::shared_ptr<KQChatroom> chatroom,
                                                                    std::shared_ptr<KQError> error) {
        _didJoinChatroom(chat, weak, chatroomId, chatroom, error);
    });
}

void VelkMessageViewController::_didJoinChatroom(const std::shared_ptr<KQChatManager>& chat,
                                                 const std::weak_ptr<VelkMessageViewController>& screen,
                                                 const std::string& chatroomId,
                                                 const std::shared_ptr<KQChatroom>& chatroom,
                                                 const std::shared_ptr<KQError>& error) {
    // Code 1044 counts as joined.
    const bool joined = !error || error->errorCode() == 1044;
    auto self = screen.lock();
    if (!self) {
        // Nobody is left to show the room, so a join that succeeded is undone. A failed one needs
        // nothing.
        if (joined) _leaveChatroom(chat, chatroomId);
        return;
    }
    hideHud(*self);
    // A join that counts as done may bring no chatroom object. One made from the id then stands
    // in, so that the room is still saved.
    if (joined)
        self->saveChatroom(chatroom ? chatroom : KQChatroom::chatroomWithId(chatroomId));
    else
        showHint(formatWith(localized("chatroom.joinFailed"), {chatroomId}));
}

void VelkMessageViewController::_leaveChatroom(const std::shared_ptr<KQChatManager>& chat, const std::string& chatroomId) {
    // The local conversation is removed once the answer is in, whether or not leaving succeeded,
    // as the error is not looked at.
    chat->asyncLeaveChatroom(chatroomId, [chat, chatroomId](std::shared_ptr<KQChatroom>, std::shared_ptr<KQError>) {
        chat->removeConversationByChatter(chatroomId, true, true);
    });
}

void VelkMessageViewController::saveChatroom(const std::shared_ptr<KQChatroom>& chatroom) {
    if (!chatroom) return;
    const std::string name = chatroom->chatroomSubject().value_or("");
    // The key contains the signed-in user, so accounts on the same device keep separate lists of
    // rooms.
    const std::string key = formatWith(kOnceJoinedChatroomsKey, {_signedInUser()});
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    platform::Value rooms = defaults.objectForKey(key).value_or(platform::Value::object());
    // A stored value of another kind is replaced by an empty object, since the lookups below need
    // one.
    if (!rooms.is_object()) rooms = platform::Value::object();
    // A room saved before keeps the name it was first saved with, and nothing is written.
    if (rooms.contains(chatroom->chatroomId())) return;
    rooms[chatroom->chatroomId()] = name;
    // The whole map is written back under the key, which is why the earlier rooms were read first.
    defaults.setObject(key, rooms);
    defaults.synchronize();
}

#pragma once
// "发布动态": the signed-in member writes a post: a text, up to nine photos from the camera
// and the album (camera photos first, each source's last choice replacing its earlier one),
// and a place. The photos are turned into JPEG off the main thread (side by side), each change
// converting a snapshot under a new generation whose result alone is kept. "发布" needs a text; tapped
// while photos convert, the post goes once they are ready. The post goes through the
// session's friend-circle client; on success the opener's callBack runs and the screen pops;
// a failure keeps everything with a hint. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "circle/QQTextView.h"
#include "platform/Value.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/packages/PhotoPicker.h"

class AppSession;

class QQPublishViewController : public BaseViewController, public ui::UITextViewDelegate {
public:
    static constexpr std::size_t kMaxPhotos = 9;
    static constexpr std::size_t kFoldLength = 96;  // UTF-16 units a text may have unfolded
    static constexpr const char* kNoPlace = "选择位置";
    static constexpr const char* kTooMany = "最多只能选择9张图片";
    static constexpr const char* kFailed = "发布失败，请稍后再试";

    explicit QQPublishViewController(std::shared_ptr<AppSession> session);

    std::function<void()> callBack;
    // The place picker: handed a block that takes the chosen place. Without one the place
    // button presents QQLocationViewController.
    std::function<void(std::function<void(const std::string&)>)> placePicker;

    std::shared_ptr<QQTextView> textView;
    std::shared_ptr<ui::UIButton> localBtn;
    std::shared_ptr<ui::UIView> exhibitImageView;
    ui::PhotoPickerItems cameraImg, albumImg, dataSource;
    // The newest conversion's JPEGs in grid order (complete when convertCompleted()).
    std::vector<platform::Data> images;
    bool convertCompleted() const { return convertCompleted_; }
    bool isSending() const { return sending_; }
    bool isWaitingForPhotos() const { return publishPending_; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void touchesEnded(const ui::UITouchSet& touches, const std::shared_ptr<ui::UIEvent>& event) override;
    void textViewDidChange(const std::shared_ptr<ui::UITextView>& textView) override;

    void rightItemClick();
    void leftItemClick();
    void addImageBtnClick();
    void deleteBtnClick(const std::shared_ptr<ui::UIButton>& mark);
    void localBtnClick();
    void takeCamera();
    void photoSelectet();
    void reloadImageViews();
    void dealPictureConvert();

    // The picker results (what the camera and album screens hand back).
    void cameraFinished(const ui::PhotoPickerItems& items);
    void albumFinished(const ui::PhotoPickerItems& items);
    void setPlace(const std::string& place);

private:
    void initialSubviews();
    void updateSendItem();
    void publish();

    std::shared_ptr<AppSession> session_;
    uint64_t generation_ = 0;
    bool convertCompleted_ = true;
    bool sending_ = false;
    bool publishPending_ = false;
};

/*
 * Lets the user compose a post from text, photos and a place, and sends it. The camera and album
 * lists are the source of truth for photos: each change to one of them rebuilds dataSource and the
 * grid in reloadImageViews, then starts a new conversion in dealPictureConvert. Conversion runs on
 * background queues, but its result and all flags are written on the main queue, where a
 * generation number discards outdated results. A tap on the send item either publishes at once or
 * is remembered and repeated when the conversion ends. The flag sending_ blocks a second post
 * until the answer to the first has come.
 */
#include "circle/QQPublishViewController.h"

#include <algorithm>
#include <mutex>

#include "api/AppClients.h"
#include "api/FriendCircleClient.h"
#include "base/ChechNetStatus.h"
#include "base/NSString+Size.h"
#include "base/UIViewController+HUD.h"
#include "circle/QQLocationViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/Toast.h"
#include "session/AppSession.h"

using namespace ui;
using platform::DispatchQueue;

namespace {

// A height no title reaches, so that measuring the place text is limited by width alone.
constexpr double kPublishUnbounded = 100000;

// A key that isn't stored reads as an empty string, so the post is built without a separate check.
std::string publisherDefault(const std::string& key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

double publisherScreenWidth() { return UIScreen::mainScreen()->bounds().size.width; }

}  // namespace

QQPublishViewController::QQPublishViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

void QQPublishViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setAutomaticallyAdjustsScrollViewInsets(false);
    view()->setBackgroundColor(UIColor::colorWithWhite(0.949, 1));
    setTitle("发布动态");
    auto self = selfAs<QQPublishViewController>();
    auto send = UIBarButtonItem::initWithTitle("发布", UIBarButtonItemStylePlain, self, &QQPublishViewController::rightItemClick);
    send->setTintColor(UIColor::colorWithRed(0.133, 0.639, 0.573, 1));
    // The text is empty at first, so the item starts disabled; updateSendItem enables it once
    // there is text.
    send->setEnabled(false);
    navigationItem()->setRightBarButtonItem(send);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithImage(
        UIImage::imageNamed("ic_returnkey_circleoffriends"), UIBarButtonItemStylePlain, self,
        &QQPublishViewController::leftItemClick));
    // The subviews must exist first, because reloadImageViews reads the text view's frame and the
    // place button's title.
    initialSubviews();
    reloadImageViews();
}

void QQPublishViewController::initialSubviews() {
    const double w = publisherScreenWidth();
    textView = QQTextView::initWithFrame(CGRectMake(10, 64, w - 20, 80));
    textView->setAccessibilityIdentifier("publishText");
    textView->setBackgroundColor(UIColor::colorWithWhite(0.949, 1));
    textView->setContentSize(textView->bounds().size);
    textView->setContentOffset(CGPointZero);
    textView->setPlaceHolder("此时此地，想和大家说些什么？");
    textView->setDelegate(selfAs<QQPublishViewController>());
    view()->addSubview(textView);

    // The grid and the place button get no real frame here; reloadImageViews places both, since
    // their positions depend on the number of photos.
    exhibitImageView = UIView::initWithFrame(CGRectZero);
    view()->addSubview(exhibitImageView);

    localBtn = UIButton::buttonWithType(UIButtonTypeCustom);
    localBtn->setAccessibilityIdentifier("publishPlace");
    localBtn->setImage(UIImage::imageNamed("ic_addr"), UIControlStateNormal);
    localBtn->setTitle(std::string(kNoPlace), UIControlStateNormal);
    localBtn->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    // Zero means no line limit, so a long place wraps; reloadImageViews measures the height it
    // needs.
    localBtn->titleLabel()->setNumberOfLines(0);
    localBtn->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    localBtn->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    // Equal and opposite insets move the title 8 points away from the icon without narrowing it.
    localBtn->setTitleEdgeInsets(UIEdgeInsetsMake(0, 8, 0, -8));
    localBtn->addTarget(selfAs<QQPublishViewController>(), &QQPublishViewController::localBtnClick,
                        UIControlEventTouchUpInside);
    view()->addSubview(localBtn);
}

// Rebuilds the whole grid from the two lists and lays out everything below the text view. Camera
// photos come first, and deleteBtnClick relies on that order to map a tile back to its list.
void QQPublishViewController::reloadImageViews() {
    dataSource = cameraImg;
    dataSource.insert(dataSource.end(), albumImg.begin(), albumImg.end());
    // Taken as a copy, because removing tiles changes the list of subviews while the loop runs.
    const auto old = exhibitImageView->subviews();
    for (const auto& tile : old) tile->removeFromSuperview();
    // Four tiles share the width with five gaps of 5 points: at 375 a tile is (375 - 25) / 4 =
    // 87.5 wide.
    const double w = view()->bounds().size.width, t = (w - 25) * 0.25;
    auto self = selfAs<QQPublishViewController>();
    double bottom = 0;
    // Runs one step past the last photo; that extra tile is the add button, so an empty grid still
    // shows one tile.
    for (std::size_t i = 0; i <= dataSource.size(); ++i) {
        auto tile = UIButton::buttonWithType(UIButtonTypeCustom);
        tile->imageView()->setContentMode(UIViewContentModeScaleAspectFill);
        // The remainder gives the column and the quotient the row. With 87.5-point tiles, i = 5 is
        // column 1 of row 1, at x = y = 5 + 92.5 = 97.5.
        tile->setFrame(CGRectMake(5 + (t + 5) * double(i % 4), 5 + (t + 5) * double(i / 4), t, t));
        if (i == dataSource.size()) {
            tile->setAccessibilityIdentifier("publishAddPhoto");
            tile->setBackgroundImage(UIImage::imageNamed("pic_addpicture"), UIControlStateNormal);
            tile->addTarget(self, &QQPublishViewController::addImageBtnClick, UIControlEventTouchUpInside);
        } else {
            tile->setAccessibilityIdentifier("publishPhoto" + std::to_string(i));
            tile->setImage(dataSource[i]->thumbnail, UIControlStateNormal);
            // The tag is the photo's index in dataSource, which deleteBtnClick reads back from the
            // tile.
            tile->setTag(long(i));
            auto mark = UIButton::buttonWithType(UIButtonTypeCustom);
            mark->setAccessibilityIdentifier("publishPhotoDelete" + std::to_string(i));
            mark->setFrame(CGRectMake(t - 15, 0, 15, 15));
            mark->setImage(UIImage::imageNamed("ic_imgdel"), UIControlStateNormal);
            mark->addTarget(self, &QQPublishViewController::deleteBtnClick, UIControlEventTouchUpInside);
            tile->addSubview(mark);
        }
        exhibitImageView->addSubview(tile);
        // Tiles are added in order, so the value left after the loop is the bottom of the last row
        // and sets the grid's height.
        bottom = CGRectGetMaxY(tile->frame());
    }
    exhibitImageView->setFrame(CGRectMake(0, CGRectGetMaxY(textView->frame()) + 15, publisherScreenWidth(), bottom + 5));
    const std::string title = localBtn->titleForState(UIControlStateNormal).value_or("");
    const double h = sizeWithFontMaxSize(title, UIFont::systemFontOfSize(15), CGSizeMake(publisherScreenWidth() - 20, kPublishUnbounded)).height;
    // The button follows the grid and grows with its title. One row of 87.5-point tiles under a
    // text view ending at 144 gives a grid from 159 to 256.5 and a button at 266.5.
    localBtn->setFrame(CGRectMake(10, CGRectGetMaxY(exhibitImageView->frame()) + 10, publisherScreenWidth() - 20, h + 10));
}

void QQPublishViewController::textViewDidChange(const std::shared_ptr<UITextView>&) { updateSendItem(); }

// Must be called after each change to the text or to sending_, as both decide whether the item is
// enabled. It returns early when the state is unchanged, so typing doesn't set the bar item again
// on every keystroke.
void QQPublishViewController::updateSendItem() {
    auto item = navigationItem()->rightBarButtonItem();
    const bool enabled = !textView->text().empty() && !sending_;
    if (!item || item->isEnabled() == enabled) return;
    item->setEnabled(enabled);
    navigationItem()->setRightBarButtonItem(item);  // the bar shows the item anew
}

void QQPublishViewController::touchesEnded(const UITouchSet& touches, const std::shared_ptr<UIEvent>& event) {
    view()->endEditing(true);
    BaseViewController::touchesEnded(touches, event);
}

void QQPublishViewController::viewWillDisappear(bool animated) {
    BaseViewController::viewWillDisappear(animated);
    view()->endEditing(true);
    hideHud(*this);
}

void QQPublishViewController::addImageBtnClick() {
    view()->endEditing(true);
    // The add tile stays visible at nine photos, so the limit is checked on the tap and answered
    // with a toast.
    if (dataSource.size() >= kMaxPhotos) {
        if (auto window = UIApplication::sharedApplication()->keyWindow()) makeToast(window, kTooMany, 1, ToastPosition::Bottom);
        return;
    }
    auto sheet = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, UIAlertControllerStyleActionSheet);
    std::weak_ptr<QQPublishViewController> weak = selfAs<QQPublishViewController>();
    sheet->addAction(UIAlertAction::actionWithTitle("相机", UIAlertActionStyleDefault, [weak](const auto&) {
        if (auto self = weak.lock()) self->takeCamera();
    }));
    sheet->addAction(UIAlertAction::actionWithTitle("从手机相册中选择", UIAlertActionStyleDefault, [weak](const auto&) {
        if (auto self = weak.lock()) self->photoSelectet();
    }));
    sheet->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    presentViewController(sheet, true);
}

void QQPublishViewController::takeCamera() {
    auto camera = makeController<CameraPickerController>();
    // cameraFinished replaces all camera photos, so just the album's share is subtracted: with 4
    // album photos the camera may return 5, however many it returned before.
    camera->maximumNumberOfPhotos = long(kMaxPhotos - albumImg.size());
    std::weak_ptr<QQPublishViewController> weak = selfAs<QQPublishViewController>();
    camera->onDone = [weak](const PhotoPickerItems& items) {
        if (auto self = weak.lock()) self->cameraFinished(items);
    };
    presentViewController(camera, true);
}

void QQPublishViewController::photoSelectet() {
    auto album = makeController<PhotoAlbumPickerController>();
    album->maximumNumberOfSelection = long(kMaxPhotos - cameraImg.size());
    // The album's answer replaces albumImg as a whole, so the photos already chosen are passed in
    // to be kept in the new selection.
    for (const auto& item : albumImg) album->preselectedURLs.push_back(item->assetURL);
    std::weak_ptr<QQPublishViewController> weak = selfAs<QQPublishViewController>();
    album->onDone = [weak](const PhotoPickerItems& items) {
        if (auto self = weak.lock()) self->albumFinished(items);
    };
    presentViewController(album, true);
}

void QQPublishViewController::cameraFinished(const PhotoPickerItems& items) {
    cameraImg = items;
    reloadImageViews();
    dealPictureConvert();
}

void QQPublishViewController::albumFinished(const PhotoPickerItems& items) {
    albumImg = items;
    // This has to run before the conversion, which reads the dataSource rebuilt here.
    reloadImageViews();
    dealPictureConvert();
}

// The delete mark sits inside its tile, so the index comes from the superview's tag. Indexes past
// the camera photos belong to the album: with 2 camera photos, tag 3 erases album entry 1. An
// index beyond both lists changes nothing.
void QQPublishViewController::deleteBtnClick(const std::shared_ptr<UIButton>& mark) {
    auto tile = mark ? mark->superview() : nullptr;
    if (!tile || tile->tag() < 0) return;
    const auto index = std::size_t(tile->tag());
    if (index < cameraImg.size()) cameraImg.erase(cameraImg.begin() + long(index));
    else if (index - cameraImg.size() < albumImg.size()) albumImg.erase(albumImg.begin() + long(index - cameraImg.size()));
    else return;
    reloadImageViews();
    dealPictureConvert();
}

// Drops the old JPEGs and converts the current photos anew. Raising generation_ makes any
// conversion still running outdated: if a photo is deleted during generation 4, the results of 4
// arrive, no longer match 5 and are ignored.
void QQPublishViewController::dealPictureConvert() {
    images.clear();
    convertCompleted_ = false;
    const uint64_t generation = ++generation_;
    // The pictures of this generation, taken now: later changes of the grid do not reach them.
    std::vector<std::shared_ptr<UIImage>> pictures;
    // Items without a full picture are skipped, so images can hold fewer entries than the grid
    // shows.
    for (const auto& item : dataSource)
        if (item && item->aspectRatioImage) pictures.push_back(item->aspectRatioImage);
    std::weak_ptr<QQPublishViewController> weak = selfAs<QQPublishViewController>();
    const auto publish = [weak, generation](std::vector<platform::Data> jpegs) {
        // Results return to the main queue before they touch the controller, so images,
        // generation_ and the flags need no lock.
        DispatchQueue::main()->async([weak, generation, jpegs = std::move(jpegs)]() mutable {
            auto self = weak.lock();
            if (!self || generation != self->generation_) return;  // a newer conversion runs
            self->images = std::move(jpegs);
            self->convertCompleted_ = true;
            // The flag is cleared before the tap is repeated, so one waiting tap leads to one
            // attempt. An outdated conversion returns above and leaves the flag for the newest
            // one.
            if (self->publishPending_) {
                self->publishPending_ = false;
                self->rightItemClick();
            }
        });
    };
    // With nothing to convert, no task would ever report completion, so the empty result is
    // published directly.
    if (pictures.empty()) {
        publish({});
        return;
    }
    // The photos convert side by side; the last one done publishes them in grid order.
    struct Batch {
        std::mutex lock;
        std::vector<platform::Data> jpegs;
        std::size_t left = 0;
    };
    // The tasks share ownership of the batch, which outlives this call until the last of them has
    // finished.
    auto batch = std::make_shared<Batch>();
    // Each task writes to its own slot, so the order follows the grid and not the order in which
    // tasks finish.
    batch->jpegs.resize(pictures.size());
    batch->left = pictures.size();
    for (std::size_t i = 0; i < pictures.size(); ++i)
        DispatchQueue::global()->async([batch, i, picture = pictures[i], publish] {
            platform::Data jpeg = UIImageJPEGRepresentation(picture, 1.0);
            bool last = false;
            {
                // Storing and counting down happen under one lock, so exactly one task sees zero:
                // with 3 pictures the count goes 2, 1, 0. The slow JPEG encoding stays outside the
                // lock, so the tasks can run in parallel.
                std::lock_guard<std::mutex> hold(batch->lock);
                batch->jpegs[i] = std::move(jpeg);
                last = --batch->left == 0;
            }
            // At zero every other task has already stored its JPEG, so the list can be moved out
            // without the lock.
            if (last) publish(std::move(batch->jpegs));
        });
}

// Runs for a tap and again from a finished conversion that had a tap waiting, so the sending and
// network checks apply to both.
void QQPublishViewController::rightItemClick() {
    view()->endEditing(true);
    if (sending_) return;
    // A post without photos has nothing to wait for, even if the empty result is still queued.
    if (dataSource.empty()) convertCompleted_ = true;
    if (!convertCompleted_) {
        // Sent once the newest conversion is done.
        publishPending_ = true;
        return;
    }
    if (ChechNetStatus::checkDreviceNetStatus() == 0) {
        auto alert = UIAlertController::alertControllerWithTitle("提示", "网络请求错误，请检查网络", UIAlertControllerStyleAlert);
        alert->addAction(UIAlertAction::actionWithTitle("知道了", UIAlertActionStyleCancel, nullptr));
        presentViewController(alert, true);
        return;
    }
    publish();
}

void QQPublishViewController::publish() {
    api::CirclePost post;
    post.memberName = publisherDefault("keyUsername");
    post.storeId = publisherDefault("doublestoreid");
    post.text = textView->text();
    post.photos = images;
    const std::string place = localBtn->titleForState(UIControlStateNormal).value_or("");
    // The button's title is the only store of the place, so the prompt text is translated back to
    // an empty place here.
    post.place = place == kNoPlace ? std::string() : place;
    // The length counts UTF-16 units, so an emoji outside the basic plane counts as two. A text of
    // 96 units is not long, one of 97 is.
    post.longText = platform::utf16Length(post.text) > kFoldLength;
    showHudInView(*this, view(), "正在发布");
    // Set before updateSendItem, which then disables the item; rightItemClick checks the same
    // flag.
    sending_ = true;
    updateSendItem();
    std::weak_ptr<QQPublishViewController> weak = selfAs<QQPublishViewController>();
    session_->clients().friendCircle->publish(post, [weak](const api::Result<api::Done>& r) {
        // If the screen is gone when the answer comes, the result is dropped without a hint or
        // callBack.
        auto self = weak.lock();
        if (!self) return;
        // Cleared before updateSendItem, so that the item is enabled again for another try if
        // there is text.
        self->sending_ = false;
        hideHud(*self);
        self->updateSendItem();
        // The error text from the result is shown for Failure::fail when it isn't empty; other
        // failures get the general message.
        if (!r.ok()) {
            // Everything stays for another try.
            showHint(r.failure == api::Failure::fail && !r.errorText.empty() ? r.errorText : kFailed);
            return;
        }
        if (self->callBack) self->callBack();
        if (auto nav = self->navigationController()) nav->popViewControllerAnimated(true);
    });
}

// Leaving discards the text and photos, so the screen pops after a confirmation; the cancel action
// changes nothing.
void QQPublishViewController::leftItemClick() {
    auto alert = UIAlertController::alertControllerWithTitle("提示", "确认取消本次编辑？\n若如此，您编辑的内容不会被保存。",
                                                             UIAlertControllerStyleAlert);
    std::weak_ptr<QQPublishViewController> weak = selfAs<QQPublishViewController>();
    alert->addAction(UIAlertAction::actionWithTitle("确定", UIAlertActionStyleDestructive, [weak](const auto&) {
        if (auto self = weak.lock())
            if (auto nav = self->navigationController()) nav->popViewControllerAnimated(true);
    }));
    alert->addAction(UIAlertAction::actionWithTitle("继续编辑", UIAlertActionStyleCancel, nullptr));
    presentViewController(alert, true);
}

// Both ways of picking a place end in setPlace, and both hold this screen weakly while the picker
// is open.
void QQPublishViewController::localBtnClick() {
    std::weak_ptr<QQPublishViewController> weak = selfAs<QQPublishViewController>();
    if (!placePicker) {
        auto picker = makeController<QQLocationViewController>();
        picker->callBack = [weak](const std::string& place) {
            if (auto self = weak.lock()) self->setPlace(place);
        };
        presentViewController(picker, true);
        return;
    }
    placePicker([weak](const std::string& place) {
        if (auto self = weak.lock()) self->setPlace(place);
    });
}

// An empty choice brings the prompt back, which publish() reads as no place. The layout is redone
// because a new title may need more or fewer lines; the photos are unchanged, so no conversion is
// started.
void QQPublishViewController::setPlace(const std::string& place) {
    localBtn->setTitle(place.empty() ? std::string(kNoPlace) : place, UIControlStateNormal);
    reloadImageViews();
}

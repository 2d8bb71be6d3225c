#pragma once
// The photo browser: one picture at a time, full screen, from photos its delegate hands out
// by index (a picture, or a web address fetched with the image loader). Paging by swiping
// left and right or with the previous/next arrows of its toolbar; the title tells "n of m".
// Shown inside a navigation controller, presented modally it offers "Done" on the left to
// dismiss itself. A tap on the picture shows or hides the bars unless they are kept on
// screen. Main thread.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/ui/UIViewController.h"

namespace ui {

class UIButton;
class UIImage;
class UIImageView;
class UITapGestureRecognizer;
class UISwipeGestureRecognizer;

class PhotoBrowserPhoto : public NSObject {
public:
    static std::shared_ptr<PhotoBrowserPhoto> photoWithImage(std::shared_ptr<UIImage> image);
    static std::shared_ptr<PhotoBrowserPhoto> photoWithURL(std::string url);
    PhotoBrowserPhoto() = default;

    // The picture given, or the one fetched for the address (null until then).
    const std::shared_ptr<UIImage>& underlyingImage() const { return image_; }
    void setUnderlyingImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
    const std::string& photoURL() const { return url_; }

private:
    std::shared_ptr<UIImage> image_;
    std::string url_;
};

class PhotoBrowser;

class PhotoBrowserDelegate {
public:
    virtual ~PhotoBrowserDelegate() = default;
    virtual std::size_t numberOfPhotosInPhotoBrowser(const std::shared_ptr<PhotoBrowser>&) { return 0; }
    // Null for an index without a photo.
    virtual std::shared_ptr<PhotoBrowserPhoto> photoBrowserPhotoAtIndex(const std::shared_ptr<PhotoBrowser>&, std::size_t) {
        return nullptr;
    }
    virtual void photoBrowserDidDisplayPhotoAtIndex(const std::shared_ptr<PhotoBrowser>&, std::size_t) {}
    virtual void photoBrowserActionButtonPressedForPhotoAtIndex(const std::shared_ptr<PhotoBrowser>&, std::size_t) {}
};

class PhotoBrowser : public UIViewController {
public:
    static std::shared_ptr<PhotoBrowser> initWithDelegate(std::weak_ptr<PhotoBrowserDelegate> delegate);

    std::shared_ptr<PhotoBrowserDelegate> delegate() const { return delegate_.lock(); }

    // Settings, read when the view loads and at every reload.
    bool displayActionButton = true;
    bool displayNavArrows = false;
    bool displaySelectionButtons = false;
    bool alwaysShowControls = false;
    bool wantsFullScreenLayout = true;
    bool zoomPhotosToFill = true;
    bool enableGrid = true;
    bool startOnGrid = false;

    // Asks the delegate again for the number of photos and shows the current one (the index
    // kept within the new count).
    void reloadData();
    std::size_t numberOfPhotos() const { return count_; }
    std::size_t currentIndex() const { return index_; }
    void setCurrentPhotoIndex(std::size_t index);
    void showNextPhotoAnimated(bool animated);
    void showPreviousPhotoAnimated(bool animated);
    // The photo shown now (null without photos).
    std::shared_ptr<PhotoBrowserPhoto> currentPhoto() const { return current_; }
    bool controlsHidden() const { return controlsHidden_; }

    // Views, made with the view: the picture and the toolbar's buttons.
    std::shared_ptr<UIImageView> imageView;
    std::shared_ptr<UIButton> previousButton, nextButton, actionButton;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void show();
    void showNextPhoto();
    void showPreviousPhoto();
    void doneTapped();
    void actionTapped();
    void tapped(const std::shared_ptr<UITapGestureRecognizer>& tap);
    void swiped(const std::shared_ptr<UISwipeGestureRecognizer>& swipe);
    void setControlsHidden(bool hidden);

    std::weak_ptr<PhotoBrowserDelegate> delegate_;
    std::size_t count_ = 0, index_ = 0;
    std::shared_ptr<PhotoBrowserPhoto> current_;
    std::shared_ptr<UIView> toolbar_;
    bool controlsHidden_ = false;
};

}  // namespace ui

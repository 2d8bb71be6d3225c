#pragma once
// A post's photos full screen on black: one zooming page per photo in a horizontal pager
// (tag 777; the pages carry none), page dots under it. A tap on a photo closes the screen; a
// long press offers "保存图片", which writes the photo shown to the album and toasts the
// album's answer. A photo not loaded yet is not saved (a hint says so). Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/BaseViewController.h"
#include "platform/Error.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UIScrollView.h"

namespace ui {
class UIImage;
class UIImageView;
class UILongPressGestureRecognizer;
class UITapGestureRecognizer;
}  // namespace ui

class QQBigImageViewController : public BaseViewController,
                                 public ui::UIScrollViewDelegate,
                                 public ui::UIActionSheetDelegate {
public:
    static constexpr long kPagerTag = 777;
    static constexpr const char* kSaved = "成功保存到相册";
    static constexpr const char* kNotLoaded = "图片还未加载完成";

    const std::shared_ptr<ui::UIScrollView>& scrollView();
    const std::shared_ptr<ui::UIPageControl>& pageControl();
    // The image views of the pages, in order.
    const std::vector<std::shared_ptr<ui::UIImageView>>& imageViews() const { return imageViews_; }

    void loadImages(const std::vector<std::string>& urls, unsigned long index);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    std::shared_ptr<ui::UIView> viewForZoomingInScrollView(const Scroll& scroll) override;
    void scrollViewDidZoom(const Scroll& scroll) override;
    void scrollViewDidScroll(const Scroll& scroll) override;

    void tapImageView(const std::shared_ptr<ui::UITapGestureRecognizer>& tap);
    void longPressImageView(const std::shared_ptr<ui::UILongPressGestureRecognizer>& press);
    void actionSheetClickedButtonAtIndex(const Sheet& sheet, long index) override;
    void imageSavedToPhotosAlbum(const std::shared_ptr<ui::UIImage>& image, const std::optional<platform::Error>& error);

private:
    std::shared_ptr<ui::UIScrollView> scrollView_;
    std::shared_ptr<ui::UIPageControl> pageControl_;
    std::vector<std::shared_ptr<ui::UIImageView>> imageViews_;
    // The image view the open sheet saves from.
    std::weak_ptr<ui::UIImageView> pressed_;
};

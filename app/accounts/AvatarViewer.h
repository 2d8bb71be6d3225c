#pragma once
// The full-screen avatar viewer of the me tab and the profile page: a black zooming scroll
// view kept in the key window, parked just right of the screen while closed, with the picture
// in a square of the screen's width centred vertically. A tap on it closes it; a long press
// offers "保存图片", which writes the picture to the photo album and reports what the album
// answered. Main thread.
#include <memory>

#include "platform/ui/NSObject.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIScrollView.h"

namespace ui {
class UIImage;
class UIImageView;
class UILongPressGestureRecognizer;
class UIView;
}  // namespace ui

class AvatarViewer : public ui::NSObject, public ui::UIScrollViewDelegate, public ui::UIActionSheetDelegate {
public:
    // Built and added to the key window; the sheet shows in `host`.
    static std::shared_ptr<AvatarViewer> create(const std::shared_ptr<ui::UIView>& host);
    ~AvatarViewer() override;

    std::shared_ptr<ui::UIScrollView> scrollView;
    std::shared_ptr<ui::UIImageView> imageView;

    void open(const std::shared_ptr<ui::UIImage>& image);
    void close();
    bool isOpen() const;

    std::shared_ptr<ui::UIView> viewForZoomingInScrollView(const Scroll&) override;
    void scrollViewDidZoom(const Scroll&) override;
    void actionSheetClickedButtonAtIndex(const Sheet&, long index) override;

    void iconTapBack();
    void bigIconLongPress(const std::shared_ptr<ui::UILongPressGestureRecognizer>& press);

private:
    std::weak_ptr<ui::UIView> host_;
};

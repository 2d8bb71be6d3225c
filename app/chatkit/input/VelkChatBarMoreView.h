#pragma once
// The action panel under the input bar: a paged grid of 50 × 50 action buttons, 8 a page in
// 2 rows of 4, tagged 1000 + index. A one-to-one chat (type 0) has photo, location, camera,
// voice call and video call and is 150 high; a group chat (type 1) the first three, 80 high.
// Items can be added, re-pictured and removed; every tap goes to the delegate. Main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIView.h"

class VelkChatBarMoreView;

class VelkChatBarMoreViewDelegate {
public:
    virtual ~VelkChatBarMoreViewDelegate() = default;
    using Panel = std::shared_ptr<VelkChatBarMoreView>;
    virtual void moreViewTakePicAction(const Panel&) {}
    virtual void moreViewPhotoAction(const Panel&) {}
    virtual void moreViewLocationAction(const Panel&) {}
    virtual void moreViewAudioCallAction(const Panel&) {}
    virtual void moreViewVideoCallAction(const Panel&) {}
    // An added item was tapped.
    virtual void moreViewDidItemInMoreViewAtIndex(const Panel&, std::int64_t /*index*/) {}
};

class VelkChatBarMoreView : public ui::UIView, public ui::UIScrollViewDelegate {
public:
    static constexpr long kTagBase = 1000;
    static constexpr double kItemSize = 50;

    static std::shared_ptr<VelkChatBarMoreView> initWithFrame(ui::CGRect frame, std::int32_t type);
    explicit VelkChatBarMoreView(std::int32_t type) : type_(type) {}
    void initialize() override;

    std::int32_t type() const { return type_; }
    std::int64_t maxIndex() const { return maxIndex_; }
    std::shared_ptr<VelkChatBarMoreViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VelkChatBarMoreViewDelegate>& d) { delegate_ = d; }

    // The class-wide default (white) applies to panels made after it is set.
    static void setDefaultMoreViewBackgroundColor(const ui::UIColor& color);
    const std::optional<ui::UIColor>& moreViewBackgroundColor() const { return moreViewBackgroundColor_; }
    void setMoreViewBackgroundColor(const std::optional<ui::UIColor>& color);

    const std::shared_ptr<ui::UIScrollView>& scrollview() const { return scrollview_; }
    const std::shared_ptr<ui::UIPageControl>& pageControl() const { return pageControl_; }
    const std::shared_ptr<ui::UIButton>& photoButton() const { return photoButton_; }
    const std::shared_ptr<ui::UIButton>& locationButton() const { return locationButton_; }
    const std::shared_ptr<ui::UIButton>& takePicButton() const { return takePicButton_; }
    // Null for a group chat.
    const std::shared_ptr<ui::UIButton>& audioCallButton() const { return audioCallButton_; }
    const std::shared_ptr<ui::UIButton>& videoCallButton() const { return videoCallButton_; }
    // The button of an index, or null.
    std::shared_ptr<ui::UIButton> buttonAtIndex(std::int64_t index) const;
    // The caption under a built-in item (added items have none); it follows its item.
    std::shared_ptr<ui::UILabel> captionForButton(const std::shared_ptr<ui::UIButton>& button) const;

    // The title is accepted and not shown (added items have no caption).
    void insertItemWithImage(std::shared_ptr<ui::UIImage> image, std::shared_ptr<ui::UIImage> highlightedImage,
                             const std::string& title);
    void updateItemWithImage(std::shared_ptr<ui::UIImage> image, std::shared_ptr<ui::UIImage> highlightedImage,
                             const std::string& title, std::int64_t index);
    void removeItematIndex(std::int64_t index);

    // The grid position of an index at the panel's width.
    ui::CGPoint originForIndex(std::int64_t index) const;

    void scrollViewDidEndDecelerating(const Scroll& scroll) override;

private:
    void setupSubviewsForType(std::int32_t type);
    std::shared_ptr<ui::UIButton> makeButton(std::int64_t index, std::shared_ptr<ui::UIImage> image,
                                             std::shared_ptr<ui::UIImage> highlighted);
    void addBuiltIn(std::shared_ptr<ui::UIButton>& slot, std::int64_t index, const std::string& caption,
                    const std::string& picture, void (VelkChatBarMoreView::*action)());
    // Height and frames for the items now held.
    void applyHeight(double height);
    void setPages(std::int64_t forIndex);

    void photoAction();
    void locationAction();
    void takePicAction();
    void audioCallAction();
    void videoCallAction();
    void itemAction(const std::shared_ptr<ui::UIButton>& sender);

    std::int32_t type_;
    std::int64_t maxIndex_ = -1;
    std::weak_ptr<VelkChatBarMoreViewDelegate> delegate_;
    std::optional<ui::UIColor> moreViewBackgroundColor_;
    std::shared_ptr<ui::UIScrollView> scrollview_;
    std::shared_ptr<ui::UIPageControl> pageControl_;
    std::shared_ptr<ui::UIButton> photoButton_, locationButton_, takePicButton_, audioCallButton_, videoCallButton_;
    std::map<ui::UIButton*, std::shared_ptr<ui::UILabel>> captions_;
};

namespace ui {
// UIView(MoreView) removeAllSubview.
void removeAllSubview(const std::shared_ptr<UIView>& view);
}  // namespace ui

#pragma once
// The paged grid of one emotion set: R rows of C cells a page (one row's height left for the
// page dots), a delete key (tag 10000) in the last cell of every page for emoji and picture
// sets, and a face button per face tagged with its index in `faces`, which holds an empty
// placeholder where each delete key sits. Taps go to the delegate. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "chatkit/input/VelkEmotionManager.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIView.h"

class VelkFacialViewDelegate {
public:
    virtual ~VelkFacialViewDelegate() = default;
    virtual void selectedFacialView(const std::string& face) = 0;
    // Always without a string (the delete key).
    virtual void deleteSelected(const std::optional<std::string>& face) = 0;
    virtual void sendFace() = 0;
    // An animated face's name.
    virtual void sendFace(const std::string& name) = 0;
};

class VelkFacialView : public ui::UIView, public ui::UIScrollViewDelegate {
public:
    static constexpr long kDeleteTag = 10000;

    static std::shared_ptr<VelkFacialView> initWithFrame(ui::CGRect frame);
    void initialize() override;

    const std::vector<std::string>& faces() const { return faces_; }
    const std::shared_ptr<ui::UIScrollView>& scrollview() const { return scrollview_; }
    const std::shared_ptr<ui::UIPageControl>& pageControl() const { return pageControl_; }
    std::shared_ptr<VelkFacialViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VelkFacialViewDelegate>& d) { delegate_ = d; }

    // Lays the set out afresh; the size is not used. A set with no rows or columns shows nothing.
    void loadFacialView(const std::shared_ptr<VelkEmotionManager>& set, ui::CGSize size);

    void scrollViewDidEndDecelerating(const Scroll& scroll) override;

private:
    void selected(const std::shared_ptr<ui::UIButton>& sender);
    void sendPngAction(const std::shared_ptr<ui::UIButton>& sender);
    void sendGifAction(const std::shared_ptr<ui::UIButton>& sender);
    // The face of a button's tag, when the tag is inside `faces`.
    const std::string* faceOf(const std::shared_ptr<ui::UIButton>& sender) const;

    std::vector<std::string> faces_;
    std::shared_ptr<ui::UIScrollView> scrollview_;
    std::shared_ptr<ui::UIPageControl> pageControl_;
    std::weak_ptr<VelkFacialViewDelegate> delegate_;
};

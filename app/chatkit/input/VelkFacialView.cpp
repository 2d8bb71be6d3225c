/*
 * Builds the paged grid of face buttons for one set and turns taps into delegate calls.
 * loadFacialView throws away the old buttons, computes cell sizes and pages from its own frame,
 * and gives each button its slot index as tag. That index is also the position in faces_, which is
 * how faceOf finds the face behind a tap, so buttons and list must change together. The type of
 * the set picks the handler, which passes on the face itself, an escape text or a name to send.
 */
#include "chatkit/input/VelkFacialView.h"

#include <cmath>

#include "chatkit/input/VelkEmoji.h"
#include "platform/ui/UIImage.h"

using namespace ui;

std::shared_ptr<VelkFacialView> VelkFacialView::initWithFrame(CGRect frame) { return makeView<VelkFacialView>(frame); }

void VelkFacialView::initialize() {
    UIView::initialize();
    faces_ = VelkEmoji::allEmoji();
    // The same rectangle as the grid's frame, as the layout below assumes.
    scrollview_ = UIScrollView::initWithFrame(frame());
    scrollview_->setPagingEnabled(true);
    scrollview_->setShowsHorizontalScrollIndicator(false);
    scrollview_->setShowsVerticalScrollIndicator(false);
    scrollview_->setAlwaysBounceHorizontal(true);
    scrollview_->setDelegate(selfAs<VelkFacialView>());
    addSubview(scrollview_);
    pageControl_ = UIPageControl::initWithFrame(CGRectZero);
    addSubview(pageControl_);
}

void VelkFacialView::loadFacialView(const std::shared_ptr<VelkEmotionManager>& set, CGSize) {
    // Works on a copy of the list, because each removal changes the original.
    for (const auto& sub : std::vector(scrollview_->subviews())) sub->removeFromSuperview();
    scrollview_->setContentOffset({0, 0});
    if (!set) return;
    const long rows = long(set->emotionRow), cols = long(set->emotionCol);
    const double w = frame().size.width, h = frame().size.height;
    faces_ = set->emotions;
    // Stops before the divisions below, which need at least one row and one column.
    if (rows <= 0 || cols <= 0) {
        scrollview_->setContentSize({0, 0});
        pageControl_->setNumberOfPages(0);
        return;
    }
    // One row more than asked for makes room for the page control. With a height of 150 and 4
    // rows, e is 30: the faces take 120, and the control sits at 125 with a height of 20.
    const double e = h / double(rows + 1), d = w / double(cols);
    CGRect scrollFrame = frame();
    scrollFrame.size.height -= e;
    scrollview_->setFrame(scrollFrame);

    const bool withDelete = set->emotionType != VelkEmotionManager::kAnimated;
    const long perPage = rows * cols;
    const long facesPerPage = withDelete ? perPage - 1 : perPage;
    const long count = long(faces_.size());
    // Rounds up: 4 rows of 8 with a delete key hold 31 faces, so 35 faces give (35 + 30) / 31 = 2
    // pages. A single cell taken by the delete key leaves no room for faces and gives 0 pages.
    const long pages = facesPerPage > 0 ? (count + facesPerPage - 1) / facesPerPage : 0;
    scrollview_->setContentSize({double(pages) * w, double(rows) * e});
    pageControl_->setNumberOfPages(pages);
    pageControl_->setCurrentPage(0);
    pageControl_->setFrame(CGRectMake(0, double(rows) * e + 5, w, e - 10));

    auto self = selfAs<VelkFacialView>();
    for (long page = 0; page < pages; ++page) {
        for (long row = 0; row < rows; ++row) {
            for (long col = 0; col < cols; ++col) {
                const long k = page * perPage + row * cols + col;
                if (withDelete && k > 0 && (k + 1) % perPage == 0) {
                    // An empty entry fills the delete key's slot, so later faces keep index and
                    // tag equal: with 32 slots a page, entry 31 is empty and the second page
                    // starts at 32. The min is needed with one column, where the last slot is
                    // reached even if the slots before it had no face, and k can lie past the end.
                    faces_.insert(faces_.begin() + std::min<long>(k, long(faces_.size())), std::string());
                    break;
                }
                if (k >= long(faces_.size())) break;
                auto button = UIButton::buttonWithType(UIButtonTypeCustom);
                button->setBackgroundColor(UIColor::clearColor());
                button->setFrame(CGRectMake(double(page) * w + double(col) * d, double(row) * e, d, e));
                button->titleLabel()->setFont(UIFont::fontWithName("AppleColorEmoji", 29));
                button->setTag(k);
                const std::string& face = faces_[std::size_t(k)];
                switch (set->emotionType) {
                    case VelkEmotionManager::kEmoji:
                        button->setTitle(face, UIControlStateNormal);
                        button->addTarget(self, &VelkFacialView::selected, UIControlEventTouchUpInside);
                        break;
                    case VelkEmotionManager::kPicture:
                        button->setImage(UIImage::imageNamed(face), UIControlStateNormal);
                        button->imageView()->setContentMode(UIViewContentModeScaleAspectFit);
                        button->setImageEdgeInsets({5, 5, 5, 5});
                        button->addTarget(self, &VelkFacialView::sendPngAction, UIControlEventTouchUpInside);
                        break;
                    default:
                        button->setImage(UIImage::imageNamed(face), UIControlStateNormal);
                        button->imageView()->setContentMode(UIViewContentModeScaleAspectFit);
                        button->addTarget(self, &VelkFacialView::sendGifAction, UIControlEventTouchUpInside);
                        break;
                }
                scrollview_->addSubview(button);
            }
        }
        // Added for each page after its faces, in the bottom right cell, so a last page that is
        // partly filled has the key too.
        if (withDelete) {
            auto del = UIButton::buttonWithType(UIButtonTypeCustom);
            del->setFrame(CGRectMake(double(page) * w + double(cols - 1) * d, double(rows - 1) * e, d, e));
            del->setImage(UIImage::imageNamed("VelkUIResource.bundle/faceDelete"), UIControlStateNormal);
            del->setImage(UIImage::imageNamed("VelkUIResource.bundle/faceDelete_select"), UIControlStateHighlighted);
            del->setTag(kDeleteTag);
            del->addTarget(self, &VelkFacialView::selected, UIControlEventTouchUpInside);
            scrollview_->addSubview(del);
        }
    }
}

const std::string* VelkFacialView::faceOf(const std::shared_ptr<UIButton>& sender) const {
    // The sign is checked before the cast, which would turn a negative tag into a huge index. The
    // returned pointer goes into faces_ and holds only until the next load replaces the list.
    if (!sender || sender->tag() < 0 || std::size_t(sender->tag()) >= faces_.size()) return nullptr;
    return &faces_[std::size_t(sender->tag())];
}

void VelkFacialView::selected(const std::shared_ptr<UIButton>& sender) {
    auto d = delegate();
    if (!d || !sender) return;
    // Tested before faceOf, since this tag marks the key and is not an index into faces_.
    if (sender->tag() == kDeleteTag) return d->deleteSelected(std::nullopt);
    if (const auto* face = faceOf(sender)) d->selectedFacialView(*face);
}

void VelkFacialView::sendPngAction(const std::shared_ptr<UIButton>& sender) {
    auto d = delegate();
    // Face "a12" becomes "\::a12]", the form VelkEmotionEscape reads back; a name that is not
    // lower case letters followed by digits would stay plain text there.
    if (const auto* face = faceOf(sender); d && face) d->selectedFacialView("\\::" + *face + "]");
}

void VelkFacialView::sendGifAction(const std::shared_ptr<UIButton>& sender) {
    auto d = delegate();
    if (const auto* face = faceOf(sender); d && face) d->sendFace(*face);
}

void VelkFacialView::scrollViewDidEndDecelerating(const Scroll& scroll) {
    const double w = scroll->frame().size.width, x = scroll->contentOffset().x;
    // At a width of 320 an offset of 640 gives page 2, counted from 0. A pull past the left edge
    // gives a negative offset and counts as page 0, and a zero width never reaches the division.
    pageControl_->setCurrentPage(x <= 0 || w <= 0 ? 0 : long(std::trunc(x / w)));
}

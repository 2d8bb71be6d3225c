// The big image viewer over photos the app server serves: the page and dot of the index it
// opens at, paging past the middle, an empty list, zoom limits with the photo kept centred, a
// zoomed page's scrolls leaving the dot alone, a save landing in the album with its toast, a
// photo not loaded yet not saved, and a tap closing the screen.
#include <gtest/gtest.h>

#include <cairo.h>

#include "CirclePeerFixture.h"
#include "support/PngReference.h"
#include "circle/QQBigImageViewController.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/Toast.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Inspector.h"
#include "shell/ShellScenes.h"

namespace circletest {
namespace {

using namespace ui;

// A small PNG of one colour.
std::string pngBytes(int w, int h, double red) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, red, 0.2, 0.4);
    cairo_paint(cr);
    cairo_destroy(cr);
    const auto image = UIImage::imageWithSurface(surface, 1);
    cairo_surface_destroy(surface);
    const auto data = UIImagePNGRepresentation(image);
    return std::string(data.begin(), data.end());
}

class BigImageViewerPeer : public CirclePeer {
protected:
    void SetUp() override {
        CirclePeer::SetUp();
        ImageCache::shared().clearMemory();
        ImageCache::clearDisk();
        ALAssetsLibrary::resetAlbum();
        for (int i = 0; i < 3; ++i) {
            const std::string name = "viewer" + std::to_string(i) + ".png";
            ASSERT_TRUE(server().putPhonePicture(name, pngBytes(160, 120, 0.3 * i)));
            urls.push_back(server().serverRoot() + "data/upload/phone/" + name);
        }
        host_ = makeController<UIViewController>();
        drv.setRoot(host_);
        drv.settle();
    }
    // Presented from the host and loaded once shown, as the feed does.
    std::shared_ptr<QQBigImageViewController> open(const std::vector<std::string>& list, unsigned long index) {
        auto viewer = makeController<QQBigImageViewController>();
        viewer->setModalTransitionStyle(UIModalTransitionStylePartialCurl);
        host_->presentViewController(viewer, true, [viewer, list, index] { viewer->loadImages(list, index); });
        drv.settle();
        return viewer;
    }
    bool loaded(const std::shared_ptr<QQBigImageViewController>& viewer, std::size_t i) {
        return drv.waitUntil([&] { return viewer->imageViews()[i]->image() != nullptr; });
    }

    std::vector<std::string> urls;
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<UIViewController> host_;
};

TEST_F(BigImageViewerPeer, OpensAtTheIndexAndPagesPastTheMiddle) {
    auto viewer = open(urls, 2);
    const auto& pager = viewer->scrollView();
    EXPECT_EQ(pager->tag(), QQBigImageViewController::kPagerTag);
    EXPECT_EQ(pager->contentSize().width, 3 * 320.0);
    EXPECT_EQ(pager->contentOffset().x, 640);
    EXPECT_EQ(viewer->pageControl()->numberOfPages(), 3);
    EXPECT_EQ(viewer->pageControl()->currentPage(), 2);
    EXPECT_EQ(viewer->pageControl()->frame().origin.y, 568 - 50);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(loaded(viewer, i)) << i;
        EXPECT_EQ(viewer->imageViews()[i]->image()->size().width, 160);
        EXPECT_NE(viewer->imageViews()[i]->superview()->tag(), QQBigImageViewController::kPagerTag);
    }
    ASSERT_TRUE(drv.snapshot("big-image-third-of-three"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(),
                                           std::filesystem::path(__FILE__).parent_path() / "reference"));

    // The dot follows the page whose middle is passed.
    for (auto [x, dot] : std::vector<std::pair<double, long>>{{640 - 150, 2}, {640 - 170, 1}, {100, 0}, {170, 1}}) {
        pager->setContentOffset(CGPointMake(x, 0));
        EXPECT_EQ(viewer->pageControl()->currentPage(), dot) << x;
    }
    // A tap on the photo closes the viewer.
    pager->setContentOffset(CGPointMake(320, 0));
    ASSERT_TRUE(drv.tap(viewer->imageViews()[1]));
    drv.settle();
    EXPECT_FALSE(host_->presentedViewController());
}

TEST_F(BigImageViewerPeer, EmptyListZoomLimitsAndAZoomedPageKeepsTheDot) {
    auto empty = open({}, 0);
    EXPECT_EQ(empty->scrollView()->subviews().size(), 0u);
    EXPECT_EQ(empty->pageControl()->numberOfPages(), 0);
    EXPECT_EQ(empty->scrollView()->contentSize().width, 0);
    host_->dismissViewControllerAnimated(false);
    drv.settle();

    auto viewer = open(urls, 1);
    ASSERT_TRUE(loaded(viewer, 1));
    auto page = std::dynamic_pointer_cast<UIScrollView>(viewer->imageViews()[1]->superview());
    ASSERT_TRUE(page);
    EXPECT_FALSE(viewer->viewForZoomingInScrollView(viewer->scrollView()));
    EXPECT_EQ(viewer->viewForZoomingInScrollView(page), viewer->imageViews()[1]);

    // Zoom stops at 3 and at 1; the photo stays centred in what it fills.
    for (auto [factor, scale] : std::vector<std::pair<double, double>>{{2, 2}, {4, 3}, {0.1, 1}, {1.5, 1.5}}) {
        ASSERT_TRUE(drv.pinch(page, factor));
        EXPECT_DOUBLE_EQ(page->zoomScale(), scale) << factor;
        const CGSize content = page->contentSize();
        EXPECT_DOUBLE_EQ(viewer->imageViews()[1]->center().x, content.width / 2) << factor;
        EXPECT_DOUBLE_EQ(viewer->imageViews()[1]->center().y, content.height / 2) << factor;
    }
    // Scrolling inside the zoomed page leaves the dot where it was.
    page->setContentOffset(CGPointMake(200, 100));
    EXPECT_EQ(viewer->pageControl()->currentPage(), 1);
    EXPECT_EQ(viewer->scrollView()->contentOffset().x, 320);
}

TEST_F(BigImageViewerPeer, SavingWritesTheShownPhotoAndAPhotoNotLoadedIsNotSaved) {
    auto viewer = open(urls, 0);
    ASSERT_TRUE(loaded(viewer, 0));
    ASSERT_TRUE(drv.longPress(viewer->imageViews()[0]));
    ASSERT_TRUE(drv.tapAlertButton("保存图片"));
    ASSERT_TRUE(drv.waitUntil([&] { return ALAssetsLibrary::allAssets().size() == 1; }));
    EXPECT_EQ(ALAssetsLibrary::allAssets()[0]->image()->size().width, 160);
    ASSERT_TRUE(drv.waitUntil([&] { return !toastsOnView(app.window()).empty(); }));
    EXPECT_EQ(toastsOnView(app.window()).back()->text(), QQBigImageViewController::kSaved);
    host_->dismissViewControllerAnimated(false);
    drv.settle();

    // A photo the server does not have never loads: a hint, nothing written.
    auto missing = open({server().serverRoot() + "data/upload/phone/none.png"}, 0);
    ASSERT_TRUE(drv.longPress(missing->imageViews()[0]));
    ASSERT_TRUE(drv.tapAlertButton("保存图片"));
    drv.settle();
    EXPECT_EQ(ALAssetsLibrary::allAssets().size(), 1u);
    ASSERT_FALSE(toastsOnView(app.window()).empty());
    EXPECT_EQ(toastsOnView(app.window()).back()->text(), QQBigImageViewController::kNotLoaded);
}

}  // namespace
}  // namespace circletest

/*
 * Shows a store's article categories as tabs above a sideways row of web pages. loadView makes the
 * empty strip and scroll area, viewDidLoad wires them up and starts internetDataLoad, and its
 * reply fills companyModelAry and calls setUpUI. That picks a layout by the number of categories,
 * then setUpWebWithCount asks for one address per category and makes each web view when its
 * address arrives. One index ties model, tab, web view and scroll page together, so
 * companyModelAry must keep its order once the pages are requested.
 */
#include "phone/companyShowViewController.h"

#include <cmath>

#include "accounts/MemberCornerSupport.h"
#include "api/AppClients.h"
#include "base/AppSettings.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

// A key without a text value gives an empty string, so a model's fields are always filled.
std::string categoryText(const platform::Value& d, const char* key) {
    return api::text(d, key).value_or("");
}

double companyScreenWidth() { return UIScreen::mainScreen()->bounds().size.width; }
double companyScreenHeight() { return UIScreen::mainScreen()->bounds().size.height; }

}  // namespace

// The braces fill the fields by position, so this order has to match the struct's.
CompanyShowDatasModel CompanyShowDatasModel::CompanyShowDatasModelWithDictionary(const platform::Value& d) {
    return {categoryText(d, "ac_id"), categoryText(d, "ac_name"), categoryText(d, "model")};
}

companyShowViewController::companyShowViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

void companyShowViewController::loadView() {
    // With no extended edges the root view starts below the navigation bar, so the strip at y = 0
    // is not covered by it.
    setEdgesForExtendedLayout(UIRectEdgeNone);
    const double w = companyScreenWidth(), h = companyScreenHeight() - 64;
    auto root = UIView::initWithFrame(CGRectMake(0, 0, w, h));
    root->setBackgroundColor(UIColor::whiteColor());
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    sliderBackView = UIView::initWithFrame(CGRectMake(0, 0, w, kStripHeight));
    sliderBackView->setAccessibilityIdentifier("sliderBackView");
    sliderBackView->setBackgroundColor(UIColor::whiteColor());
    sliderBackView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    root->addSubview(sliderBackView);
    // The scroll area takes what the strip leaves: on a screen 568 high, h is 504 and the area is
    // 471 high, starting at 33.
    scroll = UIScrollView::initWithFrame(CGRectMake(0, kStripHeight, w, h - kStripHeight));
    scroll->setAccessibilityIdentifier("companyScroll");
    // Paging brings the area to rest on multiples of its width. The methods that turn the offset
    // into a page number divide by that same width.
    scroll->setPagingEnabled(true);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(scroll);
    setView(root);
}

void companyShowViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto self = selfAs<companyShowViewController>();
    scroll->setDelegate(self);
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(UIColor::blackColor());
    setTitle(kTitle);
    navigationItem()->setLeftBarButtonItems(
        {UIBarButtonItem::initWithImage(UIImage::imageNamed("ic_back"), UIBarButtonItemStylePlain, self,
                                        &companyShowViewController::backWebAndController),
         UIBarButtonItem::initWithImage(UIImage::imageNamed("ic_close"), UIBarButtonItemStylePlain, self,
                                        &companyShowViewController::closeController)});
    loadProgress = ProgressHUD::initWithView(view());
    loadProgress->setAccessibilityIdentifier("companyLoading");
    view()->addSubview(loadProgress);
    loadProgress->setLabelText(kLoadingText);
    loadProgress->show(true);
    // Started last, because setUpUI hides the loading hint when there are no categories, and the
    // hint has to exist by then.
    internetDataLoad();
}

void companyShowViewController::showTimeoutHint() { membercorner::textHint(view(), kTimeoutText, kHintSeconds); }

void companyShowViewController::internetDataLoad() {
    // The request holds the screen weakly, so a slow reply neither keeps a closed screen alive nor
    // touches it.
    std::weak_ptr<companyShowViewController> weak = selfAs<companyShowViewController>();
    const std::string storeId = session_->settings()->storeId();
    session_->clients().platform->categories(storeId, [weak](const api::Result<std::vector<api::ArticleCategory>>& r) {
        auto self = weak.lock();
        if (!self) return;
        if (r.failure == api::Failure::fail) return;  // the loading hint stays
        // The other failures show the timeout text and leave the models and views as they were.
        if (!r.ok()) return self->showTimeoutHint();
        self->companyModelAry.clear();
        for (const auto& c : r.value) self->companyModelAry.push_back({c.id, c.name, c.model});
        self->setUpUI();
    });
}

// Adds its views without taking earlier ones away, so it expects to run once per screen.
void companyShowViewController::setUpUI() {
    const std::size_t n = companyModelAry.size();
    const double w = companyScreenWidth();
    if (n == 0) {
        // Nothing to show: no tabs, no pages, and no hint left turning.
        if (loadProgress) loadProgress->hide(true);
        return;
    }
    // A single category gets no marker and no wider content. sliderView stays null, which makes
    // the two marker methods return early.
    if (n == 1) {
        auto caption = UILabel::initWithFrame(CGRectMake(0, 0, w, kStripHeight));
        caption->setAccessibilityIdentifier("companyCaption");
        caption->setText(companyModelAry.front().ac_name);
        caption->setTextColor(UIColor::blackColor());
        caption->setTextAlignment(NSTextAlignmentCenter);
        sliderBackView->addSubview(caption);
        setUpWebWithCount(1);
        return;
    }
    // One screen width per category: three categories on a screen 320 wide give content 960 wide.
    scroll->setContentSize(CGSizeMake(w * double(n), companyScreenHeight() - 64 - 32));
    scroll->setBounces(false);
    scroll->setContentOffset(CGPointMake(0, 0));
    scroll->setBackgroundColor(UIColor::grayColor());
    // The marker is one tab wide and sits right under the buttons, which are 30 high. Its own 3
    // points end at the strip's height of 33. Four tabs on a screen 320 wide make it 80 wide.
    sliderView = UIView::initWithFrame(CGRectMake(0, 30, w / double(n), 3));
    sliderView->setAccessibilityIdentifier("sliderView");
    sliderView->setBackgroundColor(UIColor::colorWithRed(0.114, 0.588, 0.49, 1));
    sliderBackView->addSubview(sliderView);
    setUpButtonWithCount(n);
    setUpWebWithCount(n);
}

void companyShowViewController::setUpWebWithCount(std::size_t n) {
    // Every slot exists before the first request, so replies can arrive in any order. A slot stays
    // null until its address comes, and for good if that request fails.
    webArray.assign(n, nullptr);
    const std::string root = session_->settings()->serverRoot();
    std::weak_ptr<companyShowViewController> weak = selfAs<companyShowViewController>();
    for (std::size_t i = 0; i < n; ++i) {
        session_->clients().platform->articlePage(
            companyModelAry[i].category(), [weak, i, root](const api::Result<std::string>& r) {
                auto self = weak.lock();
                // The bounds check covers a reply that comes after webArray was set up again with
                // fewer pages.
                if (!self || i >= self->webArray.size()) return;
                // A failed address affects its own page alone; the other requests go on.
                if (!r.ok()) return self->showTimeoutHint();
                // Only "http://" counts as absolute; anything else is the server's own page.
                const std::string address = r.value.rfind("http://", 0) == 0 ? r.value : root + r.value;
                const double w = companyScreenWidth();
                // Page i starts i screen widths to the right: page 2 on a screen 320 wide starts
                // at 640.
                auto web = UIWebView::initWithFrame(
                    CGRectMake(w * double(i), 0, w, self->scroll->bounds().size.height));
                web->setAccessibilityIdentifier("companyPage." + std::to_string(i));
                web->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
                web->setDelegate(self);
                web->setScalesPageToFit(true);
                web->setBackgroundColor(UIColor::whiteColor());
                self->scroll->addSubview(web);
                // Stored before loading starts, so the back button can reach the page while it is
                // still loading.
                self->webArray[i] = web;
                web->loadRequest(NSURLRequest::requestWithURL(address));
            });
    }
}

void companyShowViewController::setUpButtonWithCount(std::size_t n) {
    // The width of one tab here, not of the screen as in the other methods.
    const double w = companyScreenWidth() / double(n);
    auto self = selfAs<companyShowViewController>();
    tabButtons.clear();
    for (std::size_t i = 0; i < n; ++i) {
        auto button = UIButton::buttonWithType(UIButtonTypeSystem);
        button->setFrame(CGRectMake(double(i) * w, 0, w, 30));
        button->setAccessibilityIdentifier("companyTab." + std::to_string(i));
        const std::string& name = companyModelAry[i].ac_name;
        button->setTitle(name, UIControlStateNormal);
        button->setTitle(name, UIControlStateHighlighted);
        button->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
        // The caption vanishes while the finger is down.
        button->setTitleColor(UIColor::clearColor(), UIControlStateHighlighted);
        button->setAlpha(1);
        // The tag is the page index that changeSliderState multiplies by the screen width.
        button->setTag(long(i));
        button->addTarget(self, &companyShowViewController::changeSliderState, UIControlEventTouchUpInside);
        sliderBackView->addSubview(button);
        tabButtons.push_back(button);
    }
}

// Moves the marker and the pages together after a tap. An offset set from code does not lead to
// scrollViewDidEndDecelerating, so the marker has to be moved here as well.
void companyShowViewController::changeSliderState(const std::shared_ptr<UIButton>& button) {
    if (!button || !sliderView) return;
    const double w = companyScreenWidth();
    auto marker = sliderView;
    auto area = scroll;
    const CGPoint target = CGPointMake(button->center().x, marker->center().y);
    const long tag = button->tag();
    // The block holds its own references and values, so it does not depend on the screen. Tag 2 on
    // a screen 320 wide scrolls to 640.
    UIView::animateWithDuration(0.5, [marker, area, target, tag, w] {
        marker->setCenter(target);
        area->setContentOffset(CGPointMake(w * double(tag), 0));
    });
}

// Puts the marker under the right tab once a swipe has come to rest. With three tabs on a screen
// 320 wide, a tab is about 106.67 wide; offset 640 is page 2, and its centre 266.67 is rounded
// down to 266.
void companyShowViewController::scrollViewDidEndDecelerating(const Scroll& area) {
    if (!sliderView || companyModelAry.size() < 2) return;
    const double w = companyScreenWidth(), tab = w / double(companyModelAry.size());
    const double page = std::floor(area->contentOffset().x / w);
    sliderView->setCenter(CGPointMake(std::floor(page * tab + tab * 0.5), std::floor(sliderView->center().y)));
}

void companyShowViewController::backWebAndController() {
    const double w = companyScreenWidth();
    const double page = std::floor(scroll->contentOffset().x / w);
    // Checked before the cast, since a negative number must not become an index. It also covers
    // the time before setUpUI, when webArray is empty.
    if (page < 0 || page >= double(webArray.size())) return;
    // Steps back in the visible page's own history and never leaves the screen; closeController
    // does that.
    if (const auto& web = webArray[std::size_t(page)]) web->goBack();
}

void companyShowViewController::closeController() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void companyShowViewController::webViewDidFinishLoad(const Web&) {
    // The pages share one hint, so the first to finish hides it even while others are loading.
    // Later calls hide it again without effect.
    if (loadProgress) loadProgress->hide(true);
}

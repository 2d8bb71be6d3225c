// The publisher's place picker over the location and place-search stand-ins (no server): an
// undetermined authorisation asked, then the city row and the places nearest first, the texts
// handed back for the city and for a place, a second update appended, services off closing it
// through the alert, an empty or failed search listing nothing; and QQTextView's placeholder,
// which only typing hides.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "base/AppSettings.h"
#include "base/BaseViewController.h"
#include "circle/QQLocationViewController.h"
#include "circle/QQPublishViewController.h"
#include "platform/ui/UINavigationController.h"
#include "session/AppSession.h"
#include "circle/QQTextView.h"
#include "platform/location/DevicePosition.h"
#include "platform/ui/testing/Driver.h"
#include "shell/ShellScenes.h"
#include "support/AppSettingsFile.h"
#include "support/PngReference.h"

namespace {

using namespace ui;
using platform::CLLocationManager;
using platform::PlaceSearch;
using platform::PointOfInterest;

class PlacePicker : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side from writing the
        // same file.
        settings_ = std::filesystem::temp_directory_path() / ("place-picker-" + std::to_string(::getpid()) + ".plist");
        platform::Value values = kqtest::testAppSettings();
        // The key has to be added here because the plain test settings serve, unaltered, as the
        // "no key configured" case further down.
        values["mapSearchKey"] = "0123456789abcdef0123456789abcdef";
        ASSERT_TRUE(kqtest::writeAppSettings(settings_.string(), values));
        AppSettings::setFilePath(settings_.string());
        // The table is deliberately not in distance order. From the position set below, 外滩 is
        // about 22 m away, 东方明珠 about 915 m and 南京路步行街 about 1 km, so a list in table order would
        // fail the row checks. Five entries and an expected three also prove both exclusions, by
        // category and by distance.
        PlaceSearch::setTable({
            {"东方明珠", "世纪大道1号", "上海市", "上海市", "浦东新区", {31.2397, 121.4998}, "风景名胜"},
            {"外滩", "中山东一路", "上海市", "上海市", "黄浦区", {31.2400, 121.4900}, "风景名胜"},
            {"南京路步行街", "南京东路", "上海市", "上海市", "黄浦区", {31.2380, 121.4800}, "购物服务"},
            {"某个仓库", "无名路", "上海市", "上海市", "黄浦区", {31.2401, 121.4901}, "仓储"},  // not an asked category
            {"天安门广场", "东长安街", "北京市", "北京市", "东城区", {39.9087, 116.3975}, "风景名胜"},  // far away
        });
        platform::DevicePosition::set({31.2401, 121.4902});
        CLLocationManager::setLocationServicesEnabled(true);
        // Forgetting the earlier decision makes every test start undetermined; the answer set on
        // the next line is what the request then receives.
        CLLocationManager::resetAuthorization();
        CLLocationManager::setUserAnswer(platform::kCLAuthorizationStatusAuthorizedWhenInUse);
        root_ = makeController<BaseViewController>();
        drv.setRoot(root_);
        drv.settle();
    }
    void TearDown() override {
        PlaceSearch::resetTable();
        PlaceSearch::setFailure(std::nullopt);
        platform::DevicePosition::reset();
        CLLocationManager::setLocationServicesEnabled(true);
        CLLocationManager::resetAuthorization();
        AppSettings::setFilePath("");
        // With an error_code, remove reports a failure instead of throwing, so a file already gone
        // does not disturb the teardown.
        std::error_code ec;
        std::filesystem::remove(settings_, ec);
    }
    // Makes a new picker on each call and replaces picker_, so a test can present several times,
    // provided the previous one has been dismissed from root_. The callback appends instead of
    // overwriting, which lets a test see a choice handed back twice.
    std::shared_ptr<QQLocationViewController> present() {
        picker_ = makeController<QQLocationViewController>();
        picker_->callBack = [this](const std::string& place) { chosen_.push_back(place); };
        root_->presentViewController(picker_, true);
        drv.settle();
        return picker_;
    }
    std::string rowText(long row, bool detail = false) {
        auto cell = picker_->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        if (!cell) return "<none>";
        return detail ? cell->detailTextLabel()->text() : cell->textLabel()->text();
    }

    std::filesystem::path settings_;
    // Must stay declared before drv, which is constructed from it. The 320 x 568 screen is the
    // base of the frame checks and of the reference pictures.
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<BaseViewController> root_;
    std::shared_ptr<QQLocationViewController> picker_;
    std::vector<std::string> chosen_;
};

TEST_F(PlacePicker, TheCityThenPlacesNearestFirstAndTheChosenTexts) {
    // The counter is static, so the test compares against its value before the picker opens
    // instead of expecting 1.
    const int asked = CLLocationManager::authorizationRequestCount();
    present();
    EXPECT_EQ(CLLocationManager::authorizationRequestCount(), asked + 1);  // undetermined: asked first
    ASSERT_TRUE(drv.waitUntil([&] { return picker_->dataSource.size() == 3; }));
    EXPECT_FALSE(picker_->locationManager()->isUpdatingLocation());
    // One city row plus three places. Row r therefore shows dataSource[r - 1], and row 0 has no
    // entry in dataSource.
    EXPECT_EQ(picker_->tableView()->numberOfRowsInSection(0), 4);
    EXPECT_EQ(rowText(0), "上海市");
    EXPECT_EQ(rowText(0, true), "");
    EXPECT_EQ(rowText(1), "外滩");
    EXPECT_EQ(rowText(1, true), "上海市上海市黄浦区");
    EXPECT_EQ(rowText(2), "东方明珠");
    EXPECT_EQ(rowText(3), "南京路步行街");
    // The table starts at 64 and fills the rest of the screen: 568 - 64 = 504.
    EXPECT_EQ(picker_->tableView()->frame(), CGRectMake(0, 64, 320, 504));
    ASSERT_TRUE(drv.snapshot("place-picker"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(),
                                           std::filesystem::path(__FILE__).parent_path() / "reference"));

    // An update that arrives before the stop took effect searches again; its places follow.
    picker_->locationManagerDidUpdateLocations(picker_->locationManager(), {platform::CLLocation(31.2397, 121.4998)});
    // The second search appends its three results to the first three, 3 + 3 = 6, with no merging
    // of duplicates.
    ASSERT_TRUE(drv.waitUntil([&] { return picker_->dataSource.size() == 6; }));
    // The second position is exactly that of 东方明珠, so it leads the new batch, which begins at
    // index 3. In the first batch it came second, at index 1.
    EXPECT_EQ(picker_->dataSource[3].name, "东方明珠");

    EXPECT_EQ(picker_->choiceForRow(0), "上海市");
    // Row 2 is dataSource[1], 东方明珠 from the first batch. Its text joins the three region names, a
    // space, the name, "·" and the address.
    ASSERT_TRUE(drv.selectRow(picker_->tableView(), NSIndexPath::indexPathForRow(2, 0)));
    ASSERT_TRUE(drv.waitUntil([&] { return !root_->presentedViewController(); }));
    // Comparing the whole vector also shows that the callback ran once and that asking
    // choiceForRow above did not trigger it.
    EXPECT_EQ(chosen_, std::vector<std::string>{"上海市上海市浦东新区 东方明珠·世纪大道1号"});
}

// Goes through the real button instead of present(), so picker_ and chosen_ stay unused. The
// navigation controller is the presenter here, and the choice is visible only as the button's
// title.
TEST_F(PlacePicker, ThePublishersPlaceButtonOpensItAndShowsTheChoice) {
    auto publisher = makeController<QQPublishViewController>(AppSession::make());
    auto nav = UINavigationController::initWithRootViewController(publisher);
    drv.setRoot(nav);
    drv.settle();
    ASSERT_TRUE(drv.tap(publisher->localBtn));
    auto picker = std::dynamic_pointer_cast<QQLocationViewController>(nav->presentedViewController());
    ASSERT_TRUE(picker);
    // The rows exist only after the search has answered, so the city row cannot be selected before
    // this wait.
    ASSERT_TRUE(drv.waitUntil([&] { return picker->dataSource.size() == 3; }));
    ASSERT_TRUE(drv.selectRow(picker->tableView(), NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_TRUE(drv.waitUntil([&] { return !nav->presentedViewController(); }));
    EXPECT_EQ(publisher->localBtn->titleForState(UIControlStateNormal), "上海市");
}

TEST_F(PlacePicker, ServicesOffCloseThroughTheAlert) {
    // Has to come after SetUp, which turned the services on, and before present(), since the
    // picker reacts to it while opening.
    CLLocationManager::setLocationServicesEnabled(false);
    present();
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }));
    EXPECT_EQ(drv.visibleAlert()->title, "提示");
    EXPECT_EQ(drv.visibleAlert()->message, "没有打开定位");
    ASSERT_TRUE(drv.tapAlertButton("知道了"));
    ASSERT_TRUE(drv.waitUntil([&] { return !root_->presentedViewController(); }));
    EXPECT_TRUE(chosen_.empty());
}

TEST_F(PlacePicker, AnEmptyOrFailedSearchListsNothing) {
    enum class Way { empty, fails, noKey };
    struct Case {
        const char* what;
        Way way;
    };
    // replace_extension turns "place-picker-7.plist" into "place-picker-7.nokey.plist". A second
    // file lets the loop switch between the two settings without rewriting either.
    const auto keyless = std::filesystem::path(settings_).replace_extension(".nokey.plist");
    ASSERT_TRUE(kqtest::writeAppSettings(keyless.string(), kqtest::testAppSettings()));
    for (const Case c : {Case{"nothing near", Way::empty}, Case{"search fails", Way::fails},
                         Case{"no key configured", Way::noKey}}) {
        // Every round first undoes the previous one: table and failure go back to their defaults
        // before one of them is changed for the case at hand.
        PlaceSearch::resetTable();  // the built-in places near the position; counts from here
        PlaceSearch::setFailure(std::nullopt);
        if (c.way == Way::fails)
            PlaceSearch::setFailure(platform::CLLocationError{platform::kCLErrorDomain, platform::kCLErrorNetwork, "down"});
        if (c.way == Way::empty) PlaceSearch::setTable({});
        AppSettings::setFilePath(c.way == Way::noKey ? keyless.string() : settings_.string());
        present();
        // An empty list is also what the picker shows before any search, so the checks below would
        // pass too early without waiting for the count. The count reaches 1 in the round without a
        // key as well.
        ASSERT_TRUE(drv.waitUntil([&] { return PlaceSearch::searchCount() == 1; })) << c.what;
        drv.settle();
        EXPECT_TRUE(picker_->dataSource.empty()) << c.what;
        // Zero rows means that the city row is missing too, not only the places.
        EXPECT_EQ(picker_->tableView()->numberOfRowsInSection(0), 0) << c.what;
        // The picker must be gone before the next round presents a new one on the same root_.
        ASSERT_TRUE(drv.tap("locationBack"));
        ASSERT_TRUE(drv.waitUntil([&] { return !root_->presentedViewController(); })) << c.what;
    }
    std::error_code ec;
    std::filesystem::remove(keyless, ec);
}

// The same label is checked after text set by code, after typing and after deleting, because only
// the last two go through the input path that a user takes.
TEST_F(PlacePicker, QQTextViewHidesItsPlaceholderOnlyForTypedText) {
    auto text = QQTextView::initWithFrame(CGRectMake(10, 80, 300, 80));
    text->setAccessibilityIdentifier("publishText");
    text->setPlaceHolder("这一刻的想法...");
    root_->view()->addSubview(text);
    drv.settle();
    text->setText("by code");
    EXPECT_FALSE(text->placeHolderLabel()->isHidden());
    // Clears the text set by code, so that the "a" typed next is the whole content and a single
    // delete empties the view again.
    text->setText("");
    ASSERT_TRUE(drv.type("publishText", "a"));
    EXPECT_TRUE(text->placeHolderLabel()->isHidden());
    ASSERT_TRUE(drv.pressDelete());
    EXPECT_FALSE(text->placeHolderLabel()->isHidden());
}

}  // namespace

// The nearby screen against the app server peer: the position the location stand-in hands it,
// the list the server answers for it, the menu's filters, clearing the position, and the
// replies that go wrong. Time runs on the test app's manual clock.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "NearbyPeerFixture.h"
#include "accounts/AccountMaterialViewController.h"
#include "accounts/LoginViewController.h"
#include "chat/AddFriendViewController.h"
#include "phone/QRCodeVC.h"
#include "phone/QRCodeViewController.h"
#include "phone/QRScanText.h"
#include "api/NearbyClient.h"
#include "phone/NearbyUserCell.h"
#include "phone/NearbyUserModel.h"
#include "phone/NearbyUserViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/CLLocationManager.h"
#include "platform/location/DevicePosition.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "shell/ShellScenes.h"
#include "support/PngReference.h"

namespace nearbytest {
namespace screen {

using platform::CLLocationManager;
using platform::Value;

// Half a great circle, pi times the radius in metres, spans 180 degrees, so 350 m is about
// 0.003148 degrees. This holds along a meridian only; a metre east covers more degrees the farther
// the place is from the equator, which is why placed() moves members north.
const double kDegreesPerMetre = 180.0 / (M_PI * 6371008.8);

// Six decimals, the form in which the screen's own request carries a coordinate: 114.3 reads
// "114.300000".
std::string fixed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// Runs the nearby screen inside a test app against the running server. A case calls signedInAt,
// then placed for the neighbours, then open. The order matters: the screen asks for its list at
// the first position it gets, so a neighbour placed after that would be missing from it.
class NearbyScreenPeer : public NearbyPeer {
protected:
    void SetUp() override {
        NearbyPeer::SetUp();
        // The manual clock starts at the present wall time; from there the cases move it on with
        // advance.
        app.clock().setSecondsSince1970(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        // These settings are static, so they outlast a case. Each case starts with services on, no
        // authorisation decided and a user who will agree; a case that needs something else
        // changes it before open().
        CLLocationManager::setLocationServicesEnabled(true);
        CLLocationManager::resetAuthorization();
        CLLocationManager::setUserAnswer(platform::kCLAuthorizationStatusAuthorizedWhenInUse);
    }
    void TearDown() override {
        // The screen is taken down first and pending work is let run while the settings and the
        // location state still stand. The base class comes last because it clears the settings
        // path.
        drv.setRoot(nullptr);
        drv.settle();
        platform::DevicePosition::reset();
        CLLocationManager::setLocationServicesEnabled(true);
        CLLocationManager::resetAuthorization();
        NearbyPeer::TearDown();
    }
    // The signed-in member at that place, authorised to locate.
    std::string signedInAt(double lat, double lon, bool authorised = true) {
        const std::string me = member();
        // The screen finds its member through what is stored here: name and store in the user
        // defaults, the login key through savaKey. All of it has to be in place before open()
        // makes the session.
        auto& d = platform::UserDefaults::standardUserDefaults();
        d.setObject("username", me);
        d.setObject("doublestoreid", kStore);
        LoginViewController::savaKey(Value(signIn(me)), Value(me));
        platform::DevicePosition::set({lat, lon});
        if (authorised) {
            // The answer comes from setUserAnswer in SetUp, and settle lets it arrive. Without
            // this step the question is still open when the screen appears, so the screen has to
            // ask it.
            CLLocationManager::create()->requestWhenInUseAuthorization();  // answered "when in use"
            drv.settle();
        }
        return me;
    }
    // Another member who sent his position `metres` north of there.
    std::string placed(const Value& profile, double lat, double lon, double metres) {
        // The server places a member where he asks from, so this sends a lookup in his name. That
        // lookup lands in the request log, so cases that count requests clear the log before
        // open(). With 350 m and latitude 30.5 it sends "30.503148".
        const std::string name = member(profile);
        api::NearbyClient client;
        const auto r = await<std::vector<api::NearbyMember>>([&](auto done) {
            client.nearbyInfo({name, kStore, fixed(lon), fixed(lat + metres * kDegreesPerMetre), "all"}, done);
        });
        EXPECT_TRUE(r.ok());
        return name;
    }
    std::shared_ptr<NearbyUserViewController> open() {
        session = AppSession::make();
        screen = ui::makeController<NearbyUserViewController>(session);
        auto nav = ui::makeController<ui::UINavigationController>();
        // A bare controller lies under the screen so that there is something to go back to. A
        // stack of one then means the screen has left.
        nav->setViewControllers({ui::makeController<ui::UIViewController>(), screen});
        drv.setRoot(nav);
        drv.settle();
        return screen;
    }
    // Picks the list lookups out of the log, so their number shows whether the screen asked, and
    // how often, whatever else it sent.
    std::vector<Value> listRequests() const {
        std::vector<Value> found;
        for (const auto& r : server().requests())
            if (r["op"] == "nearby_info") found.push_back(r["query"]);
        return found;
    }
    // dataArray holds row frames, so the name is reached through the frame's model. The order is
    // that of the rows.
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const auto& f : screen->dataArray) names.push_back(f->model()->member_name);
        return names;
    }
    // The first tap opens the menu and the second picks the item, whose title is part of its id,
    // as in "nearbyMenu.只看女". If the menu cannot be tapped, the item is not tried and the result
    // is false.
    bool choose(const std::string& item) {
        return drv.tap("nearbyMenu") && drv.tap("nearbyMenu." + item);
    }
    // An indicator with some other text does not count.
    bool hudShows() const {
        const auto hud = drv.hud();
        return hud && hud->text == NearbyUserViewController::kHudText;
    }
    // Built from __FILE__, so the references are looked up beside this source, while the snapshots
    // go to a folder under the working directory.
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

    // The driver is built on the app, so the app must be declared before it. Members are destroyed
    // in reverse order, so session and screen let go of their objects before the driver and the
    // app end.
    ui::test::App app{{.screen = {320, 568}, .scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
    std::shared_ptr<AppSession> session;
    std::shared_ptr<NearbyUserViewController> screen;
};

// One position leads to one request, after which updating stops. A filter then asks again with the
// stored coordinates instead of waiting for a new position.
TEST_F(NearbyScreenPeer, FirstFixListsTheMembersNearAndTheFilterKeepsThePosition) {
    const double lat = 30.500000, lon = 114.300000;
    const std::string me = signedInAt(lat, lon);
    const std::string ann = placed(Value{{"nickname", "Ann"}, {"sex", "女"}, {"avatar", "ann.png"}}, lat, lon, 350);
    // The empty nickname and the empty sex lead to the two fallbacks checked below: the member
    // name as title and the male icon.
    const std::string bob = placed(Value{{"nickname", ""}, {"sex", ""}}, lat, lon, 900);
    const std::string cid = placed(Value{{"nickname", "Cid the long-named neighbour of the block"}, {"sex", "男"}},
                                   lat, lon, 1500);
    server().clearRequests();

    open();
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataArray.size() == 3; }));
    EXPECT_EQ(listed(), (std::vector<std::string>{ann, bob, cid}));
    auto requests = listRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (Value{{"act", "api_nearby"}, {"op", "nearby_info"}, {"membername", me},
                                  {"storeid", kStore}, {"long", "114.300000"}, {"lat", "30.500000"},
                                  {"inquire", "all"}, {"page", "1"}, {"limit", "10"}}));
    drv.settle();
    EXPECT_FALSE(drv.hud().has_value());
    EXPECT_FALSE(CLLocationManager::create()->isUpdatingLocation());
    EXPECT_TRUE(drv.findByText("距您350米"));
    EXPECT_TRUE(drv.findByText("Ann"));
    EXPECT_TRUE(drv.findByText(bob));  // no nickname: the member name
    const auto rows = drv.rows(screen->tableView());
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_EQ(row.reuseIdentifier, NearbyUserCell::kReuseIdentifier);
    for (long i = 0; i < 3; ++i)
        EXPECT_EQ(screen->tableView()->rectForRowAtIndexPath({0, i}).size.height, 86);
    // Row 1 is the member at 900 m, second by distance, the one without a sex.
    auto cell = std::dynamic_pointer_cast<NearbyUserCell>(screen->tableView()->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->sex->image(), ui::UIImage::imageNamed("sex_nan_nearby"));  // no sex: the male icon
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("nearby_list"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // "只看女": the same position, "girl".
    server().clearRequests();
    ASSERT_TRUE(choose("只看女"));
    EXPECT_TRUE(hudShows());
    // The drop from three rows to one marks the arrival of the new reply: of the three neighbours
    // only the one at 350 m has the sex asked for.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataArray.size() == 1; }));
    EXPECT_EQ(listed(), (std::vector<std::string>{ann}));
    requests = listRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["inquire"], "girl");
    EXPECT_EQ(requests[0]["long"], "114.300000");
    EXPECT_EQ(requests[0]["lat"], "30.500000");
    EXPECT_EQ(requests[0]["page"], "1");

    // A row opens the member's page of kind "Nearby".
    ASSERT_TRUE(drv.selectRow(screen->tableView(), {0, 0}));
    drv.settle();
    auto page = drv.top<AccountMaterialViewController>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->userName, ann);
    EXPECT_EQ(page->key, "Nearby");
}

// Members are built by hand and measured directly, with no list from the server. A null `shown`
// means that the nickname itself is expected, which covers the name too long for one line.
TEST_F(NearbyScreenPeer, RowGeometryFollowsTheMeasuredName) {
    const double width = ui::UIScreen::mainScreen()->bounds().size.width;
    const struct {
        const char* nickname;
        const char* name;
        const char* sex;
        const char* distance;
        const char* shown;
        const char* icon;
        const char* distanceText;
    } cases[] = {
        {"Ann", "13500000001", "女", "350", "Ann", "sex_nv_nearby", "距您350米"},
        {"", "13500000002", "", "12.75", "13500000002", "sex_nan_nearby", "距您12.75米"},
        {"A name much too long to fit on a single line of the row at all", "13500000003", "男", "7", nullptr,
         "sex_nan_nearby", "距您7米"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api::NearbyMember m;
        m.member_name = c.name;
        m.member_nickname = c.nickname;
        m.member_sex = c.sex;
        m.distance = c.distance;
        NearbyUserCellFrame frame;
        frame.setModel(NearbyUserModel::modelWithDic(m));
        const auto& model = *frame.model();
        EXPECT_EQ(model.displayName(), c.shown ? std::string(c.shown) : std::string(c.nickname));
        EXPECT_EQ(model.sexImageName(), c.icon);
        EXPECT_EQ(model.distanceText(), c.distanceText);
        EXPECT_EQ(frame.cellHeight, 86);
        EXPECT_EQ(frame.iconFrame, ui::CGRectMake(8, 8, 70, 70));
        // The icon ends at 8 + 70 = 78, and the name starts 4 further on. On this app's screen,
        // 320 wide, the name may take at most 320 - 194 = 126, however long it is.
        EXPECT_EQ(frame.nickFrame.origin.x, 82);
        EXPECT_LE(frame.nickFrame.size.width, width - 194);
        EXPECT_GT(frame.nickFrame.size.height, 0);
        // The rest hangs on the measured name. If that came out 30 wide and 18 high, the sex icon
        // would start at 82 + 30 + 4 = 116 and be 18 wide, and the distance line would start at 18
        // + 12 = 30.
        EXPECT_EQ(frame.sexImageFrame.origin.x, 82 + frame.nickFrame.size.width + 4);
        EXPECT_EQ(frame.sexImageFrame.size.width, frame.nickFrame.size.height);
        EXPECT_EQ(frame.distanceFrame.origin.y, frame.nickFrame.size.height + 12);
    }
}

// The member is authorised and the device has a position, so the switched-off service alone
// accounts for the alert. It comes up on opening and again for the three filters.
TEST_F(NearbyScreenPeer, LocationOffAlertsAndAsksNothing) {
    signedInAt(29.0, 110.0);
    CLLocationManager::setLocationServicesEnabled(false);
    server().clearRequests();
    open();
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "警告");
    EXPECT_EQ(alert->message, "您的定位权限未打开,请前往设置中设置!");
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"确定"}));
    EXPECT_FALSE(drv.hud().has_value());
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    drv.settle();
    for (const std::string item : {"只看男", "只看女", "查看所有"}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(choose(item));
        drv.settle();
        alert = drv.visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "警告");
        // Dismissed in each round, so the alert found in the next one is a new one.
        ASSERT_TRUE(drv.tapAlertButton("确定"));
        drv.settle();
    }
    EXPECT_TRUE(listRequests().empty());
}

// A filter chosen while there is no position sends nothing but is remembered. The first position
// then brings a single request that already carries "girl", not one for "all" followed by a
// second.
TEST_F(NearbyScreenPeer, AuthorisationIsAskedAndAFilterChosenBeforeTheFixIsSentWithIt) {
    const double lat = 22.540000, lon = 113.950000;
    signedInAt(lat, lon, false);
    const std::string ann = placed(Value{{"sex", "女"}}, lat, lon, 100);
    placed(Value{{"sex", "男"}}, lat, lon, 200);
    server().clearRequests();
    open();
    // signedInAt was told not to ask, so the one question counted is the screen's own.
    EXPECT_EQ(CLLocationManager::authorizationRequestCount(), 1);
    EXPECT_TRUE(hudShows());
    ASSERT_TRUE(choose("只看女"));
    drv.settle();
    EXPECT_TRUE(listRequests().empty());  // no position yet
    // 2.9 s stops just short of the 3 s delay and the next 0.2 s brings it to 3.1 s, so the two
    // steps lie on either side of the start.
    drv.advance(2.9);
    drv.settle();
    EXPECT_TRUE(listRequests().empty());
    drv.advance(0.2);  // updates start 3 s after asking
    ASSERT_TRUE(drv.waitUntil([&] { return !listRequests().empty(); }));
    // A second wait is needed because the server logs the request before the screen has handled
    // the reply.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataArray.size() == 1; }));
    EXPECT_EQ(listed(), (std::vector<std::string>{ann}));
    const auto requests = listRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["inquire"], "girl");
    EXPECT_EQ(requests[0]["lat"], "22.540000");
}

TEST_F(NearbyScreenPeer, RefusedAuthorisationLeavesTheIndicator) {
    signedInAt(40.0, 116.0, false);
    // Replaces the answer given in SetUp. It must come before open(), since the screen asks as it
    // opens.
    CLLocationManager::setUserAnswer(platform::kCLAuthorizationStatusDenied);
    server().clearRequests();
    open();
    // Four seconds go past the 3 s delay after which updates would start, so the missing request
    // is not just a matter of looking too early.
    drv.advance(4);
    drv.settle();
    EXPECT_TRUE(hudShows());
    EXPECT_TRUE(listRequests().empty());
    EXPECT_TRUE(screen->dataArray.empty());
}

// Failures fall into two groups. A reply that arrives but brings no usable list empties the rows
// and removes the indicator; one that counts as a network failure leaves the old row and the
// indicator in place.
TEST_F(NearbyScreenPeer, RepliesThatGoWrong) {
    const double lat = 35.000000, lon = 135.000000;
    signedInAt(lat, lon);
    placed(Value{{"sex", "女"}}, lat, lon, 50);
    open();
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataArray.size() == 1; }));
    const struct {
        const char* mode;
        bool emptied;  // else: unchanged, the indicator stays
    } cases[] = {{"refuse", true}, {"noDatas", true}, {"notJSON", true}, {"status500", false}, {"notUTF8", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Back to one row first.
        ASSERT_TRUE(server().clearFaults());
        ASSERT_TRUE(choose("查看所有"));
        // Both conditions are needed. After a network failure the old row is still there, so the
        // count alone would be met at once, before the new reply; the indicator going away shows
        // that the reply was handled.
        ASSERT_TRUE(drv.waitUntil([&] { return screen->dataArray.size() == 1 && !drv.hud(); }));
        ASSERT_TRUE(server().setFault("api_nearby", "nearby_info", c.mode));
        server().clearRequests();
        ASSERT_TRUE(choose("只看女"));
        // Seeing the request first matters for the unchanged cases, which would otherwise pass
        // before the screen had asked for anything.
        ASSERT_TRUE(drv.waitUntil([&] { return !listRequests().empty(); }));
        if (c.emptied) {
            ASSERT_TRUE(drv.waitUntil([&] { return screen->dataArray.empty(); }));
            drv.settle();
            EXPECT_FALSE(drv.hud().has_value());
            EXPECT_TRUE(drv.rows(screen->tableView()).empty());
        } else {
            // Nothing on the screen changes here, so there is no condition to wait for; time is
            // moved on and pending work is run instead.
            drv.advance(1);
            drv.settle();
            EXPECT_TRUE(hudShows());
            EXPECT_EQ(screen->dataArray.size(), 1u);
        }
    }
}

// The same menu item is chosen twice. While the server refuses, the screen stays without an alert
// and the position remains; once it agrees, the position is gone and the screen leaves.
TEST_F(NearbyScreenPeer, ClearingThePositionLeavesOnlyWhenTheServerClearedIt) {
    const double lat = -33.860000, lon = 151.200000;
    const std::string me = signedInAt(lat, lon);
    open();
    // The position has to be on the server first, or its absence at the end would prove nothing.
    ASSERT_TRUE(drv.waitUntil([&] { return server().nearbyRecord()["members"].contains(me); }));

    ASSERT_TRUE(server().setFault("api_nearby", "del_place", "refuse"));
    server().clearRequests();
    ASSERT_TRUE(choose("清除位置并退出"));
    // lastRequest is null until the operation shows up in the log, which was cleared just before
    // the tap.
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("del_place").is_null(); }));
    drv.advance(1);
    drv.settle();
    EXPECT_EQ(drv.top<NearbyUserViewController>(), screen);
    EXPECT_FALSE(drv.visibleAlert());
    EXPECT_TRUE(server().nearbyRecord()["members"].contains(me));

    ASSERT_TRUE(server().clearFaults());
    server().clearRequests();
    ASSERT_TRUE(choose("清除位置并退出"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.navigationStack().size() == 1; }));
    EXPECT_FALSE(server().nearbyRecord()["members"].contains(me));
    const Value q = lastRequest("del_place")["query"];
    EXPECT_EQ(q["membername"], me);
    EXPECT_EQ(q["storeid"], AppSettings::current()->storeId());
    EXPECT_FALSE(q["key"].get<std::string>().empty());
    // Another member now no longer sees him.
    const std::string other = member();
    // The other member asks from the same coordinates, so distance cannot be why the first one is
    // missing. The check on ok() keeps a failed lookup from passing as a list without him.
    api::NearbyClient client;
    const auto r = await<std::vector<api::NearbyMember>>(
        [&](auto done) { client.nearbyInfo({other, kStore, fixed(lon), fixed(lat), "all"}, done); });
    ASSERT_TRUE(r.ok());
    for (const auto& m : r.value) EXPECT_NE(m.member_name, me);
}

// A member's own code, as his screen draws it, held up to the scanner: the add-friend search
// asks the server for him.
TEST_F(NearbyScreenPeer, ScanningAMembersCodeFindsHimOnTheServer) {
    signedInAt(10.0, 10.0);
    const std::string dan = member(Value{{"nickname", "Dan"}});
    const auto code = QRCodeViewController::createQRForString(phone::memberCodeText(dan));
    ASSERT_TRUE(code);
    const auto tile = platform::greyOnWhite(QRCodeViewController::imageBlackToTransparent(*code, 180, 60, 74, 89));
    // A white picture, one byte per pixel, stored row by row, into which the code is pasted.
    platform::GreyImage picture{320, 568, std::vector<std::uint8_t>(320 * 568, 255)};
    // The tile's top left corner goes to x 70, y 200, which is index 200 * 320 + 70 = 64070. A
    // tile wider than 250 would run on into the next row, and one taller than 368 would write past
    // the end.
    for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x)
            picture.pixels[std::size_t(200 + y) * 320 + std::size_t(70 + x)] = tile.pixels[std::size_t(y * tile.width + x)];

    session = AppSession::make();
    auto scanner = ui::makeController<QRCodeVC>(session);
    auto nav = ui::makeController<ui::UINavigationController>();
    nav->setViewControllers({ui::makeController<ui::UIViewController>(), scanner});
    drv.setRoot(nav);
    drv.settle();
    server().clearRequests();
    // The picture is handed over directly in place of a camera's. The search screen must be on the
    // stack when this call returns, as it is looked up with no settle in between.
    scanner->cameraPicture(picture);
    auto search = std::dynamic_pointer_cast<AddFriendViewController>(nav->viewControllers().back());
    ASSERT_TRUE(search);
    EXPECT_EQ(search->textField()->text(), dan);
    // The search started at once: the server is asked for him. (Who asks is the messaging
    // engine's signed-in member, which this suite does not sign in: the apply suite checks the
    // listing.)
    ASSERT_TRUE(drv.waitUntil([&] { return !lastRequest("get_member_infopro").is_null(); }));
    EXPECT_EQ(lastRequest("get_member_infopro")["query"]["member_name_by"], dan);
    EXPECT_FALSE(scanner->isRunning());
}

}  // namespace screen
}  // namespace nearbytest

// The profile screens against the app server: the own profile edited with the pickers, saved,
// and read by another member's "Other" page; the wall changed and shown after reload; remark
// and blocking through the "更多" screen with refusals put back; the daily sign-in bonus.
#include "MemberCornerFixture.h"
#include "accounts/AccountMaterialViewController.h"
#include "accounts/ChangeBackgroundImageViewController.h"
#include "accounts/ChangeStarViewController.h"
#include "accounts/EditingAccountMaterialViewController.h"
#include "accounts/ForthViewController.h"
#include "accounts/LaterScreen.h"
#include "accounts/MoreViewController.h"
#include "accounts/SigninViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/packages/ImageLoader.h"
#include "session/DatabaseManager.h"
#include "support/PngReference.h"

namespace metest {
namespace {

using ui::NSIndexPath;

// The two members live on one server for the whole suite, and SetUp clears its requests and faults
// but not what members have saved. An avatar, remark or streak from an earlier test can therefore
// still be there, so a test that needs a given state has to set it or accept both.
class ProfilesPeer : public MemberCornerPeer {
protected:
    // A screen pushed on a navigation stack of its own.
    template <class T>
    std::shared_ptr<T> showPushed(std::shared_ptr<T> screen) {
        // A bare controller lies under the screen, so a screen that closes itself has something to
        // pop back to. The tests rely on this when they wait for the top screen to change. A
        // second call in the same test replaces the root and drops the earlier stack.
        drv.setRoot(ui::UINavigationController::initWithRootViewController(ui::makeController<ui::UIViewController>()));
        drv.root<ui::UINavigationController>()->pushViewController(screen, false);
        drv.settle();
        return screen;
    }

    // The texts of the profile page's detail rows, by title.
    std::map<std::string, std::string> rowValues(const std::shared_ptr<AccountMaterialViewController>& page) {
        std::map<std::string, std::string> out;
        // Row 0 is the picture header with another cell class, so the titles start at row 1. Rows
        // are scrolled to first because a table hands out cells just for what is on screen. The
        // table is left at its last row, so callers scroll back to the top before they read the
        // header.
        for (long r = 1; r < page->tableView->numberOfRowsInSection(0); ++r) {
            EXPECT_TRUE(drv.scrollTo(page->tableView, ui::CGPoint{0, page->tableView->rectForRowAtIndexPath({0, r}).origin.y}));
            auto cell = std::dynamic_pointer_cast<AccountMaterialCell>(page->tableView->cellForRowAtIndexPath({0, r}));
            // A row of another class is left out of the map, so a later at() with its title throws
            // instead of comparing an empty text.
            if (cell) out[cell->type->text()] = cell->info->text();
        }
        return out;
    }

    // Opens the page as whoever the member record names, so signInRecord has to come first when
    // the reader is not Ann. The answer is in once dict turns into an object. EXPECT is used
    // because ASSERT cannot return from a function that gives back a value, and on a timeout the
    // routes asked so far are printed.
    std::shared_ptr<AccountMaterialViewController> otherPage(const std::string& name) {
        auto page = showPushed(AccountMaterialViewController::initWithUserName(session(), name, "Other"));
        EXPECT_TRUE(drv.waitUntil([&] { return page->dict.is_object(); })) << ::testing::PrintToString(routes());
        drv.settle();
        return page;
    }
};

TEST_F(ProfilesPeer, EditedProfileIsSavedAndShowsOnAnotherMembersPage) {
    auto editor = showPushed(EditingAccountMaterialViewController::initWithUsrName(session(), messagingName(kAnn)));
    EXPECT_EQ(editor->userName, kAnn);  // cut to the account name
    // No cached row: the profile is read and cached.
    ASSERT_TRUE(drv.waitUntil([&] { return editor->name->text() == kAnn; }));
    EXPECT_EQ(editor->nickname->text(), "Ann");
    EXPECT_EQ(DatabaseManager::defaultManager()->selectDetailUserInfoWithName(std::string(kAnn)).size(), 1u);

    // Typing adds to the text already in the field: "Ann" and "X" become the "AnnX" that the save
    // is checked for below.
    ASSERT_TRUE(drv.type("nickname", "X"));
    ASSERT_TRUE(drv.type("signture", "hello"));
    // The keyboard goes down before the field below it is tapped.
    editor->view()->endEditing(true);
    ASSERT_TRUE(drv.type("liveplace", "Hangzhou"));
    editor->view()->endEditing(true);
    // Star sign: the fifth entry; sex: the second; birthday: a chosen date.
    ASSERT_TRUE(drv.tap("starView"));
    drv.settle();
    ASSERT_TRUE(drv.top<ChangeStarViewController>());
    // Picker rows count from 0, so row 4 gives "狮子座" here and row 1 gives "女" in the sex picker
    // below.
    ASSERT_TRUE(drv.pickRow("picker", 4));
    ASSERT_TRUE(drv.snapshot("star-picker"));
    ASSERT_TRUE(drv.tapBarButton("完成"));
    drv.settle();
    ASSERT_TRUE(drv.tap("sexView"));
    drv.settle();
    ASSERT_TRUE(drv.pickRow("picker", 1));
    ASSERT_TRUE(drv.tapBarButton("完成"));
    drv.settle();
    ASSERT_TRUE(drv.tap("birthView"));
    drv.settle();
    auto birthday = drv.top<ChangeBirthdayViewController>();
    ASSERT_TRUE(birthday);
    platform::DateFormatter parse;
    // The same pattern as the editor's birthday text, so the date set on the picker can be
    // compared as plain text afterwards.
    parse.setDateFormat("yyyy-MM-dd");
    ASSERT_TRUE(drv.setDate("datePicker", *parse.dateFromString("1990-05-17")));
    ASSERT_TRUE(drv.tapBarButton("完成"));
    drv.settle();
    // Compares the instance, not just the class: the three pickers must come back to the editor
    // that holds the typed text, not to a new one.
    ASSERT_EQ(drv.top<EditingAccountMaterialViewController>(), editor);
    EXPECT_EQ(editor->star->text(), "狮子座");
    EXPECT_EQ(editor->sex->text(), "女");
    EXPECT_EQ(editor->birthday->text(), "1990-05-17");
    ASSERT_TRUE(drv.snapshot("profile-editor"));
    // The comparison takes the newest snapshot, so it has to follow its own snapshot call with no
    // other in between.
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // A refused save changes nothing and leaves the record's nickname alone.
    defaults().setObject("nickname", "Ann");
    // The sign-in record of the fixture has no nickname, which is why one was just written: the
    // check after the refusal needs a known value to find unchanged. The fault has to be lifted
    // again before the save that should succeed.
    server().setFault("chat", "set_member_info", "refuse");
    ASSERT_TRUE(drv.tapBarButton("保存"));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("设置失败"); }));
    EXPECT_EQ(defaults().stringForKey("nickname"), "Ann");
    EXPECT_EQ(drv.top<EditingAccountMaterialViewController>(), editor);
    server().setFault("chat", "set_member_info", "");
    drv.advance(4);

    ASSERT_TRUE(drv.tapBarButton("保存"));
    // The editor closes itself on success, and top() gives null when the top screen is of another
    // class. Requests and stores are read after this point because the answer has been handled by
    // then.
    ASSERT_TRUE(drv.waitUntil([&] { return drv.top<EditingAccountMaterialViewController>() == nullptr; }));
    // Two saves were sent, the refused one and this one; lastRequest gives the later.
    const Value form = lastRequest("chat/set_member_info")["form"];
    EXPECT_EQ(form["userid"], memberId(kAnn));
    EXPECT_EQ(form["username"], kAnn);
    EXPECT_EQ(form["usernick"], "AnnX");
    EXPECT_EQ(form["userconstellation"], "狮子座");
    // No picture was picked in this test, yet the save carries one. The prefix is 10 characters
    // long: the bracket, eight digits for the first four bytes, and a space. The size is asserted
    // first so that substr has enough to cut.
    const std::string avatar = form["useravatar"];
    ASSERT_GT(avatar.size(), 10u);
    EXPECT_EQ(avatar.substr(0, 10), "<ffd8ffe0 ");  // JPEG bytes as bracketed hexadecimal text
    // rfind with position 0 tests for a prefix, so a charset after the media type is allowed.
    EXPECT_EQ(lastRequest("chat/set_member_info")["contentType"].get<std::string>().rfind("application/x-www-form-urlencoded", 0), 0u);
    EXPECT_EQ(defaults().stringForKey("nickname"), "AnnX");
    const auto cached = DatabaseManager::defaultManager()->selectDetailUserInfoWithName(std::string(kAnn));
    // Still one row, as after the first read: the save replaced the cached profile and did not add
    // a second one. It is an ASSERT because the lines below index the first row.
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].member_nickname, "AnnX");
    EXPECT_EQ(cached[0].member_birthday, "1990-05-17");
    EXPECT_TRUE(cached[0].member_avatar && !cached[0].member_avatar->empty());

    // Bob reads Ann's page.
    signInRecord(kBob);
    auto page = otherPage(messagingName(kAnn));
    // member_name_by is the member looked at and member_name the one who looks. The page was
    // opened with the messaging name, but the query carries the bare account, so the store id has
    // been cut off. The tag is "member" for someone else's page and "me" for the own one.
    const Value query = lastRequest("socializing_setting/get_member_infopro")["query"];
    EXPECT_EQ(query["tag"], "member");
    EXPECT_EQ(query["member_name_by"], kAnn);
    EXPECT_EQ(query["member_name"], kBob);
    const auto values = rowValues(page);
    EXPECT_EQ(values.at("账号"), kAnn);
    EXPECT_EQ(values.at("性别"), "女");
    EXPECT_EQ(values.at("星座"), "狮子座");
    EXPECT_EQ(values.at("出生日期"), "1990-05-17");
    EXPECT_EQ(values.at("现居住地"), "Hangzhou");
    EXPECT_EQ(values.at("备注"), "");
    // The header and the six detail rows read above. The "Nearby" and "Self" pages have one row
    // fewer.
    EXPECT_EQ(page->tableView->numberOfRowsInSection(0), 7);
    // The avatar the editor saved is served back.
    ASSERT_TRUE(drv.scrollTo(page->tableView, ui::CGPoint{0, 0}));
    auto header = std::dynamic_pointer_cast<AccountMaterialICONCell>(page->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->nickName->text(), "AnnX");
    EXPECT_EQ(header->sign->text(), "hello");
    // The cached row holds the server's file name and not the picture itself, so the address is
    // the upload folder with that name added.
    EXPECT_EQ(ui::ImageLoader::imageURL(header->icon),
              server().serverRoot() + "data/upload/mobile/useravatar/" + *cached[0].member_avatar);
    // "user" is the name of the placeholder picture. Waiting for an image alone would pass before
    // the download is in, and the snapshot would then show the placeholder.
    ASSERT_TRUE(drv.waitUntil([&] { return header->icon->image() && header->icon->image()->name() != "user"; }));
    ASSERT_TRUE(drv.waitUntil([&] { return page->backgroundImage->image() && !drv.hud(); }));
    drv.settle();
    ASSERT_TRUE(drv.snapshot("profile-other"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

TEST_F(ProfilesPeer, NearbyPageHidesTheAccountAndUnknownMemberClosesThePage) {
    auto page = showPushed(AccountMaterialViewController::initWithUserName(session(), kBob, "Nearby"));
    ASSERT_TRUE(drv.waitUntil([&] { return page->dict.is_object(); }));
    drv.settle();
    EXPECT_EQ(page->tableView->numberOfRowsInSection(0), 6);
    // Eleven asterisks stand where the "Other" and "Self" pages show the eleven digits of the
    // account.
    EXPECT_EQ(rowValues(page).at("账号"), "***********");
    EXPECT_EQ(page->selfBGI->titleForState(ui::UIControlStateNormal), "加好友");
    // The wall (the default picture: none is set) is in and the loading indicator gone.
    ASSERT_TRUE(drv.waitUntil([&] { return page->backgroundImage->image() && !drv.hud(); }));
    drv.settle();
    ASSERT_TRUE(drv.snapshot("profile-nearby"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // "加好友" when not yet a buddy: the request dialog; without a messaging session the
    // request fails and the page stays.
    defaults().setObject("nickname", "Ann");
    ASSERT_TRUE(drv.tap("selfBGI"));
    drv.settle();
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "好友申请");
    // The text field is reached through the controller itself, which is the last one presented;
    // the dialog's own message was read through visibleAlert. Its text is filled in from the
    // nickname stored just before, "我是" followed by "Ann".
    auto request = std::dynamic_pointer_cast<ui::UIAlertController>(drv.presented().back());
    ASSERT_TRUE(request);
    ASSERT_EQ(request->textFields().size(), 1u);
    EXPECT_EQ(request->textFields()[0]->text(), "我是Ann");
    ASSERT_TRUE(drv.tapAlertButton(platform::Bundle::mainBundle()->localizedStringForKey("ok", "", "")));
    drv.settle();
    EXPECT_TRUE(hintShows(platform::Bundle::mainBundle()->localizedStringForKey("friend.sendApplyFail", "", "")))
        << ::testing::PrintToString(hintTexts());
    EXPECT_EQ(drv.top<AccountMaterialViewController>(), page);

    // No member was created with this number. The page shows the toast first and then leaves the
    // stack, so the toast is awaited before the top screen is compared.
    auto gone = showPushed(AccountMaterialViewController::initWithUserName(session(), "19900000000", "Nearby"));
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.toasts().empty(); }));
    EXPECT_EQ(drv.toasts()[0].text, "会员不存在");
    drv.settle();
    EXPECT_NE(drv.top<AccountMaterialViewController>(), gone);
}

TEST_F(ProfilesPeer, OwnPageReloadsAtEveryAppearanceAndOpensTheEditorAndTheWall) {
    auto page = showPushed(AccountMaterialViewController::initWithUserName(session(), kAnn, "Self"));
    ASSERT_TRUE(drv.waitUntil([&] { return page->dict.is_object(); }));
    drv.settle();
    EXPECT_EQ(lastRequest("socializing_setting/get_member_infopro")["query"]["tag"], "me");
    EXPECT_EQ(page->tableView->numberOfRowsInSection(0), 6);
    EXPECT_EQ(page->editMaterial->titleForState(ui::UIControlStateNormal), "编辑资料");
    EXPECT_EQ(rowValues(page).at("账号"), kAnn);
    // rowValues left the table at its end, and the header has to be on screen for the snapshot and
    // the avatar check.
    ASSERT_TRUE(drv.scrollTo(page->tableView, ui::CGPoint{0, 0}));
    drv.advance(1.1);  // the peek animation
    drv.settle();
    // The wall (the default picture: none is set) is in and the loading indicator gone.
    ASSERT_TRUE(drv.waitUntil([&] { return page->backgroundImage->image() && !drv.hud(); }));
    // The avatar an earlier test saved, when there is one, is in.
    ASSERT_TRUE(drv.waitUntil([&] {
        // The cell is looked up anew at each poll, since a reload can put another cell in row 0
        // and a kept pointer would then watch a cell no longer shown.
        auto header = std::dynamic_pointer_cast<AccountMaterialICONCell>(page->tableView->cellForRowAtIndexPath({0, 0}));
        return header && (ui::ImageLoader::imageURL(header->icon).empty() ||
                          (header->icon->image() && header->icon->image()->name() != "user"));
    }));
    drv.settle();
    ASSERT_TRUE(drv.snapshot("profile-self"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.tap("editMaterial"));
    drv.settle();
    auto editor = drv.top<EditingAccountMaterialViewController>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->userName, kAnn);
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    ASSERT_EQ(drv.top<AccountMaterialViewController>(), page);
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }));
    ASSERT_TRUE(drv.selectRow(page->tableView, NSIndexPath{0, 0}));
    drv.settle();
    auto wall = drv.top<ChangeBackgroundImageViewController>();
    ASSERT_TRUE(wall);
    EXPECT_EQ(wall->userid, kAnn);  // the page's member name; the upload still names the id
    ASSERT_TRUE(drv.snapshot("wall-change"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    // With the list emptied while the wall screen is still open, the request counted below can
    // come just from the page's return and not from its first load.
    server().clearRequests();
    ASSERT_TRUE(drv.tapBarButton("取消"));
    drv.settle();
    // Back on screen: the own page reloads (the wall, not cached, is asked again).
    ASSERT_TRUE(drv.waitUntil([&] { return count("chat/get_member_bgwall") >= 1; }));
}

TEST_F(ProfilesPeer, NavigationBarAlphaFollowsTheOffset) {
    // The points fit a straight ramp 64 points long: nothing up to 50, (82 - 50) / 64 = 0.5 half
    // way, and 1 from 114 on. An offset of 300 stays at 1 and does not go beyond.
    for (const auto& [y, a] : std::vector<std::pair<double, double>>{{0, 0}, {50, 0}, {82, 0.5}, {114, 1}, {300, 1}})
        EXPECT_DOUBLE_EQ(AccountMaterialViewController::barAlpha(y), a) << y;
}

TEST_F(ProfilesPeer, NewWallPictureShowsAfterReload) {
    // The me tab fetches the (empty) wall once; no row is stored.
    showMeTab();
    // Kept so that the end of the upload can be checked against this very tab screen and not a new
    // one.
    auto me = drv.top<ForthViewController>();
    ASSERT_TRUE(drv.waitUntil([&] { return count("chat/get_member_bgwall") >= 1; }));
    ASSERT_TRUE(drv.tap("backImage"));
    drv.settle();
    auto wall = drv.top<ChangeBackgroundImageViewController>();
    ASSERT_TRUE(wall);
    // Nothing picked: nothing to send.
    ASSERT_TRUE(drv.tap("updata"));
    EXPECT_TRUE(hintShows("图片为空"));
    ASSERT_TRUE(drv.tap("album"));
    drv.settle();
    ASSERT_TRUE(drv.imagePicker().pickImage(pictureFile("wall", 300, 200, ui::UIColor::colorWithRed(0.9, 0.2, 0.1, 1))));
    drv.settle();
    ASSERT_TRUE(wall->backImage->image());

    // "完成" before uploading asks; "上传" uploads and the screen closes after success.
    server().clearRequests();
    ASSERT_TRUE(drv.tapBarButton("完成"));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "您的背景图尚未上传，是否上传？");
    // A refusal shows the server's text and stores nothing.
    server().setFault("chat", "set_member_bgwall", "refuse");
    ASSERT_TRUE(drv.tapAlertButton("上传"));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("操作失败"); }));
    EXPECT_EQ(drv.top<ChangeBackgroundImageViewController>(), wall);
    // isUp marks a picture that has reached the server. It must stay false after a refusal, or
    // "完成" would treat the wall as already sent.
    EXPECT_FALSE(wall->isUp);
    server().setFault("chat", "set_member_bgwall", "");
    drv.advance(4);
    // The second try goes through the screen's own button and not the alert; the picked picture is
    // still held, so it is not chosen again.
    ASSERT_TRUE(drv.tap("updata"));
    ASSERT_TRUE(drv.waitUntil([&] { return wall->isUp; }));
    EXPECT_TRUE(hintShows("设置成功"));
    const Value form = lastRequest("chat/set_member_bgwall")["form"];
    EXPECT_EQ(form["userid"], memberId(kAnn));
    // "完成" was asked before: the successful upload closes the screen by itself.
    ASSERT_TRUE(drv.waitUntil([&] { return drv.top<ForthViewController>() == me; }));

    // The server keeps the file; the me tab's next appearance asks, shows and caches it.
    const std::string stored = server().memberRecord(kAnn)["profile"]["member_bgwall"];
    ASSERT_FALSE(stored.empty());
    // The address is set before the picture has arrived, so both are awaited: the address that
    // ends in the stored file name, and an image other than the built-in "backImage".
    ASSERT_TRUE(drv.waitUntil([&] {
        return ui::ImageLoader::imageURL(me->backImage) == server().serverRoot() + "data/upload/mobile/userbgwall/" + stored &&
               me->backImage->image() && me->backImage->image()->name() != "backImage";
    }));
    const auto rows = DatabaseManager::defaultManager()->selectBackGroundWallWithName(std::string(kAnn));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["BGWall"], stored);
    ASSERT_TRUE(drv.snapshot("me-tab-wall"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

TEST_F(ProfilesPeer, RemarkAndBlockThroughTheMoreScreen) {
    signInRecord(kBob);
    auto page = otherPage(kAnn);
    ASSERT_TRUE(drv.tap("selfBGI"));  // "更多设置"
    drv.settle();
    auto more = drv.top<MoreViewController>();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->member_nameby, kAnn);
    EXPECT_FALSE(more->blackSwitch->isOn());  // "0"
    EXPECT_EQ(drv.firstResponder(), more->remarksTextField);
    ASSERT_TRUE(drv.snapshot("more"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.type("remarksTextField", "Annie"));
    ASSERT_TRUE(drv.tapBarButton("保存"));
    // The title changes as soon as the save is tapped, so it is checked before waiting for the
    // answer. A refusal turns it back to "保存", as checked further down.
    EXPECT_EQ(more->navigationItem()->rightBarButtonItem()->title(), "编辑");
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("设置成功"); }));
    EXPECT_EQ(server().memberRecord(kBob)["remarks"][kAnn], "Annie");
    // The page took the remark through "changeRemarks".
    EXPECT_EQ(page->dict["remarks"], "Annie");

    // A refused remark opens the field again.
    server().setFault("api_friendgroup", "set_remarks", "refuse");
    // "编辑" opens the field and turns the button into "保存", hence two taps. The text stays "Annie",
    // and the unchanged remark is still sent, since the refusal comes back.
    ASSERT_TRUE(drv.tapBarButton("编辑"));
    ASSERT_TRUE(drv.tapBarButton("保存"));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("备注设置失败"); }));
    EXPECT_EQ(more->navigationItem()->rightBarButtonItem()->title(), "保存");
    EXPECT_TRUE(more->remarksTextField->isEnabled());
    server().setFault("api_friendgroup", "set_remarks", "");

    // A refused block puts the switch back.
    server().setFault("friendgroup_setting", "blacklist", "refuse");
    // The switch moves with the tap and the request follows, so after a refusal both sides are
    // checked: the switch is off again and the server's list is still empty.
    ASSERT_TRUE(drv.toggle("blackSwitch"));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("黑名单设置失败"); }));
    EXPECT_FALSE(more->blackSwitch->isOn());
    EXPECT_TRUE(server().memberRecord(kBob)["blacklist"].empty());
    server().setFault("friendgroup_setting", "blacklist", "");

    // An accepted block closes the screen and the page loads again.
    server().clearRequests();
    ASSERT_TRUE(drv.toggle("blackSwitch"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.top<AccountMaterialViewController>() == page; }));
    EXPECT_EQ(drv.toasts().at(0).text, "已加入黑名单");
    EXPECT_EQ(server().memberRecord(kBob)["blacklist"], Value::array({kAnn}));
    const Value block = lastRequest("friendgroup_setting/blacklist");
    EXPECT_EQ(block["entry"], "phoneapi/index.php");
    // The whole form is compared, so an extra or missing field fails too. member_name is the
    // member who blocks and member_name_by the one who is blocked.
    EXPECT_EQ(block["form"], (Value{{"member_name", kBob}, {"member_name_by", kAnn}, {"store_id", "8"}, {"tag", "set"}}));
    // The page is on top before its reload has been answered, so the new value is awaited and not
    // just the screen. The remark read next then comes from the reloaded data.
    ASSERT_TRUE(drv.waitUntil([&] { return page->model && page->model->blacklist == std::optional<std::string>("1"); }));
    EXPECT_EQ(rowValues(page).at("备注"), "Annie");

    // Unblocking from the page again.
    ASSERT_TRUE(drv.tap("selfBGI"));
    drv.settle();
    // A new screen is made at each opening, so the pointer is fetched again. Its switch starts on,
    // which shows that it was filled from the reloaded page.
    more = drv.top<MoreViewController>();
    ASSERT_TRUE(more && more->blackSwitch->isOn());
    ASSERT_TRUE(drv.toggle("blackSwitch"));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.top<AccountMaterialViewController>() == page; }));
    EXPECT_TRUE(server().memberRecord(kBob)["blacklist"].empty());
}

TEST_F(ProfilesPeer, DailyBonusStates) {
    // olddays is the streak so far. The amounts fit a day that is olddays when today is signed and
    // olddays + 1 when not: 3 signed is day 3 and gives 0.30, 3 not signed is day 4 and gives
    // 0.50. After 7 days the count starts over, so 7 not signed is day 1 and gives 0.10.
    struct Case {
        long long olddays;
        bool signedToday;
        const char* money;
        bool enabled;
    } cases[] = {
        {0, false, "0.10", true}, {7, false, "0.10", true}, {3, false, "0.50", true}, {3, true, "0.30", false},
        {1, true, "0.10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.olddays) + (c.signedToday ? " signed" : " not signed"));
        // The streak has to be on the server before the screen opens, as the screen loads it then.
        // Each case therefore gets a new screen.
        ASSERT_TRUE(server().setMemberState(
            Value{{std::string("streak/") + kAnn, Value{{"olddays", c.olddays}, {"signedToday", c.signedToday}}}}));
        auto screen = showPushed(SigninViewController::initWithUserName(session(), kAnn));
        // The sheet with the rules is built once the streak has been answered, so its presence
        // tells that the labels are filled.
        ASSERT_TRUE(drv.waitUntil([&] { return screen->alertController != nullptr; }));
        EXPECT_EQ(screen->much->text(), c.money);
        EXPECT_EQ(screen->signButton->isEnabled(), c.enabled);
        EXPECT_EQ(screen->signButton->titleForState(ui::UIControlStateNormal), c.enabled ? "签到" : "已签到");
    }

    // Out of range: "0.00".
    auto screen = showPushed(SigninViewController::initWithUserName(session(), kAnn));
    // Called directly with values outside the seven days: 0 with today signed is day 0, and 9 with
    // today not signed is day 10. The count is taken both as a number and as text.
    screen->setUserInterface(screen->is_sign, Value(0), true);
    EXPECT_EQ(screen->much->text(), "0.00");
    screen->setUserInterface(screen->is_sign, Value("9"), false);
    EXPECT_EQ(screen->much->text(), "0.00");
    // The flag may come as text, and a plain test for non-empty text would take "0" and "false" as
    // true.
    EXPECT_TRUE(SigninViewController::boolValue(Value("true")));
    EXPECT_TRUE(SigninViewController::boolValue(Value("1")));
    EXPECT_FALSE(SigninViewController::boolValue(Value("0")));
    EXPECT_FALSE(SigninViewController::boolValue(Value("false")));

    // Signing in: the button turns, the amount stays; a second sign-in is refused with the
    // server's text.
    ASSERT_TRUE(server().setMemberState(Value{{std::string("streak/") + kAnn, Value{{"olddays", 2}, {"signedToday", false}}}}));
    screen = showPushed(SigninViewController::initWithUserName(session(), kAnn));
    // Two answers are awaited, one for the daily rules and one for the monthly ones, because both
    // sheets are opened further down.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->alertController && screen->monthController; }));
    EXPECT_EQ(screen->much->text(), "0.30");
    ASSERT_TRUE(drv.snapshot("signin"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    ASSERT_TRUE(drv.tap("signButton"));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("签到成功"); }));
    EXPECT_EQ(screen->signButton->titleForState(ui::UIControlStateNormal), "已签到");
    EXPECT_FALSE(screen->signButton->isEnabled());
    // Two days not yet signed and three days signed are both day 3, so the amount is the same
    // before and after.
    EXPECT_EQ(screen->much->text(), "0.30");
    EXPECT_EQ(lastRequest("login/sign_money")["query"]["signtag"], "true");
    // The button is off after signing in, so it is switched on by hand to let a second request
    // reach the server.
    screen->signButton->setEnabled(true);
    drv.advance(4);
    ASSERT_TRUE(drv.tap("signButton"));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("今天已经签到过了"); }));
    EXPECT_TRUE(screen->signButton->isEnabled());

    // The sheets.
    ASSERT_TRUE(drv.tap("signRuels"));
    drv.settle();
    auto sheet = drv.visibleAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title, "签到规则");
    // The rules are the sheet's buttons, so the text is searched there. The 0.30 for three days
    // agrees with the amount shown for day 3 above.
    EXPECT_NE(std::find(sheet->buttons.begin(), sheet->buttons.end(), "连续签到3天,可得￥0.30奖励!"), sheet->buttons.end());
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    drv.settle();
    ASSERT_TRUE(drv.tap("monthBack"));
    drv.settle();
    sheet = drv.visibleAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title, "月返规则");
    EXPECT_NE(std::find(sheet->buttons.begin(), sheet->buttons.end(), "第1个月,可得100分钟奖励!"), sheet->buttons.end());
    ASSERT_TRUE(drv.tapAlertButton("确定"));
    drv.settle();

    // A store without the monthly return: the error sheet with the server's text.
    ASSERT_TRUE(server().setMemberState(Value{{"monthlimit/8", "fail"}}));
    // The monthly sheet is built while the screen loads, so a new screen is needed to see the
    // changed store.
    screen = showPushed(SigninViewController::initWithUserName(session(), kAnn));
    ASSERT_TRUE(drv.waitUntil([&] { return screen->monthController && screen->alertController; }));
    drv.settle();
    ASSERT_TRUE(drv.tap("monthBack"));
    drv.settle();
    sheet = drv.visibleAlert();
    ASSERT_TRUE(sheet);
    EXPECT_NE(std::find(sheet->buttons.begin(), sheet->buttons.end(), "本店未开通月返"), sheet->buttons.end());
    ASSERT_TRUE(drv.tapAlertButton("取消"));
    // The store's setting lives on the shared server and SetUp does not reset it, so it is put
    // back for the tests that follow.
    ASSERT_TRUE(server().setMemberState(Value{{"monthlimit/8", "true"}}));
}

}  // namespace
}  // namespace metest

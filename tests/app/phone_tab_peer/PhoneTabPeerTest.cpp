// The phone tab: the keypad and contacts searches over the real import of a vCard book, the
// dialer, the call records and the contacts page, placing numbers through the call-back
// screen against the app server peer, and the invitation screen the contacts page opens; the
// time zone is pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/AppSettings.h"
#include "base/KeyedArchive.h"
#include "base/NSString+TimeString.h"
#include "peers/appserver/AppServer.h"
#include "phone/PhoneScenes.h"
#include "phone/QQCallBackViewController.h"
#include "phone/QQCommunicationViewController.h"
#include "phone/QQContactViewController.h"
#include "phone/QQContactsImport.h"
#include "phone/QQDialHeaderView.h"
#include "phone/QQDialViewController.h"
#include "phone/QQFirstSectionHelper.h"
#include "phone/QQInvitationViewController.h"
#include "phone/QQMessageView.h"
#include "phone/QQKeypadSearch.h"
#include "phone/QQPhoneCells.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/TimeZone.h"
#include "platform/services/ABAddressBook.h"
#include "platform/services/ServiceCallLog.h"
#include "platform/ui/MFMessageComposeViewController.h"
#include "platform/ui/TouchSequence.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "shell/ShellScenes.h"
#include "support/AppPeers.h"
#include "support/PngReference.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kAnn = "13800138021";
const Value kInviterText = {{"content", "邀请你加入我们的商城，注册即可免费打电话"}, {"url", "wap/register.html"}};

// The book: Latin and Chinese names, a "+86" number with blanks, a Beijing landline, a service
// number (once with "+86" and a blank), two people sharing one number, a name holding 138, and
// no name under "K".
constexpr const char* kBook =
    "BEGIN:VCARD\nVERSION:3.0\nN:Brown;Alice\nTEL:13800138001\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:陈;晨\nTEL:+86 139 1234 5002\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:王;五\nTEL:13712345003\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:中国;移动\nTEL:10086\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:李;四\nTEL:010-8765-4321\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:ZOE;Smith\nTEL:15600000007\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:Dad;\nTEL:15900000009\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:Mum;\nTEL:15900000009\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:Tom;\nTEL:+86 10086\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:138 Shop;\nTEL:075588880000\nEND:VCARD\n";

std::vector<QQContactModel> decodeAll(const Value& records) {
    std::vector<QQContactModel> out;
    for (const auto& r : records) out.push_back(QQContactModel::decode(r));
    return out;
}

// The search source of the real import's build.
std::vector<QQContactModel> searchSource() {
    return decodeAll(QQContactsImport::build(platform::services::parseVCards(kBook)).searchSource);
}

std::vector<std::string> names(const std::vector<QQDialMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.contact.attrName.value_or("<none>"));
    return out;
}

// Keypad search: initials first (the matched characters highlighted, also where signs or
// digits in the name give no initial), then numbers (highlighted); a contact found both ways
// once, a shared number once.
TEST(PhoneSearch, KeypadFindsInitialsThenNumbers) {
    const auto source = searchSource();
    using R = std::optional<ui::NSRange>;
    const struct {
        const char* key;
        std::vector<std::string> names;
        std::vector<R> nameHighlights, numberHighlights;
    } table[] = {
        // 陈 晨 (initials CC, number …5002) is found by name only; numbers in source order.
        {"2",
         {"BrownAlice", "陈晨", "Dad", "李四", "王五"},
         {R{{0, 1}}, R{{0, 1}}, R{{1, 1}}, {}, {}},
         {{}, {}, {}, R{{9, 1}}, R{{4, 1}}}},
        // Latin names give a digit per letter ("w" of Brown); Dad and Mum share 15900000009:
        // Dad only.
        {"9",
         {"BrownAlice", "王五", "中国移动", "ZOESmith", "陈晨", "Dad"},
         {R{{3, 1}}, R{{0, 1}}, R{{0, 1}}, R{{0, 1}}, {}, {}},
         {{}, {}, {}, {}, R{{2, 1}}, R{{2, 1}}}},
        // "138 Shop": the initials 7467 stand behind "Shop", not behind "138".
        {"74", {"138Shop"}, {R{{3, 2}}}, {{}}},
        {"5002", {"陈晨"}, {{}}, {R{{7, 4}}}},
        {"", {}, {}, {}},
        {"*", {}, {}, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        const auto found = QQKeypadSearch(source, row.key);
        EXPECT_EQ(names(found), row.names);
        for (std::size_t i = 0; i < found.size() && i < row.names.size(); ++i) {
            EXPECT_EQ(found[i].nameHighlight, row.nameHighlights[i]) << i;
            EXPECT_EQ(found[i].numberHighlight, row.numberHighlights[i]) << i;
        }
    }
    // The number shown is the cleaned one.
    EXPECT_EQ(QQKeypadSearch(source, "5002").front().contact.attrNumber, "13912345002");
    EXPECT_EQ(QQKeypadSearch(source, "5002").front().contact.phoneNumber, "+86 139 1234 5002");
}

TEST(PhoneSearch, ContactsByNameOrStoredNumberIgnoringCase) {
    const auto contacts = QQContactsImport::build(platform::services::parseVCards(kBook)).contacts;
    std::vector<QQContactModel> inSectionOrder;
    for (const char c : std::string(QQContactsImport::kSectionLetters))
        for (const auto& m : decodeAll(contacts[std::string(1, c)])) inSectionOrder.push_back(m);
    const struct {
        const char* text;
        std::vector<std::string> names;
    } table[] = {
        {"138", {"Brown Alice", "138 Shop"}},  // a number, a name; section order
        {"zoe", {"ZOE Smith"}},
        {"ALICE", {"Brown Alice"}},
        {"+86 139", {"陈 晨"}},  // the stored text, not the cleaned one
        {"15900000009", {"Dad", "Mum"}},
        {"", {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        std::vector<std::string> found;
        for (const auto& m : QQContactsSearch(inSectionOrder, row.text)) found.push_back(m.name.value_or(""));
        EXPECT_EQ(found, row.names);
    }
}

// Key size and keypad height on the two screen heights.
TEST(PhoneDialer, KeypadGeometry) {
    const struct {
        double h, key, pad, callY;
    } table[] = {{480, 37.8, 279, 4 * (37.8 + 15) + 7.5}, {568, 320.0 / 7, (320.0 / 7 + 15) * 5 + 35, 4 * (320.0 / 7 + 15) + 15}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.h);
        ui::test::App app{{.screen = {320, row.h}}};
        ui::test::Driver drv{app};
        auto dial = ui::makeController<QQDialViewController>(AppSession::make());
        drv.setRoot(dial);
        drv.settle();
        EXPECT_NEAR(dial->keySize(), row.key, 1e-9);
        EXPECT_NEAR(dial->dialViewHeight->constant(), row.pad, 1e-9);
        EXPECT_NEAR(dial->dialPadView.lock()->frame().size.height, row.pad, 1e-9);
        auto call = drv.find("dialBtn");
        ASSERT_TRUE(call);
        EXPECT_NEAR(call->frame().origin.y, row.callY, 1e-9);
        EXPECT_NEAR(call->frame().size.width, row.key + 5, 1e-9);
        auto five = drv.find("key5");
        ASSERT_TRUE(five);
        const double gap = (320 - 3 * row.key) / 4;
        EXPECT_NEAR(five->frame().origin.x, gap + row.key + gap, 1e-9);
        EXPECT_NEAR(five->frame().origin.y, row.key + 15, 1e-9);
    }
}

class PhoneTabPeer : public ::testing::Test {
protected:
    static std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("phone-tab-peer");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(peers_->server().createMember(kAnn, "secret99", kqtest::kTestStoreId, "Ann"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static peers::AppServer& server() { return peers_->server(); }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        platform::TimeZone::setDefault("Asia/Shanghai");
        server().clearRequests();
        ASSERT_TRUE(server().setPhoneState(Value{{"inviterText", kInviterText}}));
        app.clock().setSecondsSince1970(std::floor(platform::SystemClock().secondsSince1970()));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("keyUsername", kAnn);
        defaults.setObject("doublestoreid", kqtest::kTestStoreId);
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        // The real import of the book into this home's archives.
        auto& helper = QQFirstSectionHelper::sharedHelper();
        helper.reset();
        std::ofstream(platform::services::ABAddressBook::filePath(), std::ios::binary) << kBook;
        QQContactsImport::start(session, {});
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return helper.isCompleted(); }, 10s));
        defaults.setObject(QQContactViewController::kFirstLaunchKey, true);
    }
    void TearDown() override {
        platform::RunLoop::main().runUntil([] { return QQFirstSectionHelper::sharedHelper().isCompleted(); }, 5s);
        platform::TimeZone::setDefault(std::nullopt);
        AppSettings::setFilePath("");
    }

    // The phone tab in its navigation stack, on screen.
    std::shared_ptr<QQCommunicationViewController> showTab() {
        auto tab = ui::makeController<QQCommunicationViewController>(session);
        auto nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({tab});
        drv.setRoot(nav);
        drv.settle();
        return tab;
    }
    std::shared_ptr<QQDialViewController> openDialer() {
        if (!drv.tap("dialingBtn")) return nullptr;
        drv.settle();
        drv.advance(1.5);  // the keys' entrance
        return drv.top<QQDialViewController>();
    }
    void pressKeys(const std::string& keys) {
        for (const char c : keys) ASSERT_TRUE(drv.tap(std::string("key") + c)) << c;
        drv.settle();
    }
    std::shared_ptr<QQCallBackViewController> callBackScreen() { return drv.top<QQCallBackViewController>(); }
    bool waitForCalls(std::size_t n) {
        return platform::RunLoop::main().runUntil([&] { return server().phoneRecord()["calls"].size() >= n; }, 20s);
    }
    std::size_t calls() { return server().phoneRecord()["calls"].size(); }
    std::string lastConnect() { return server().phoneRecord()["calls"].back()["connect"].get<std::string>(); }
    // Closes the call-back screen by its cancel button once its request is answered.
    void cancelCallBack() {
        auto screen = callBackScreen();
        ASSERT_TRUE(screen);
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return screen->succeeded(); }, 20s));
        ASSERT_TRUE(drv.tap("cancelBtn"));
        drv.settle();
        drv.advance(1);
    }
    std::vector<QQCallHistoryModel> records() { return session->database()->selectAllCallHistory(); }
    std::vector<std::string> rowTexts(const std::shared_ptr<ui::UITableView>& table) {
        std::vector<std::string> out;
        for (const auto& r : drv.rows(table)) {
            std::string line;
            for (const auto& t : r.texts) line += (line.empty() ? "" : "|") + t;
            out.push_back(line);
        }
        return out;
    }
    static std::vector<ui::ViewAnimationRecord> springs() {
        std::vector<ui::ViewAnimationRecord> out;
        for (const auto& a : ui::UIView::recordedAnimations())
            if (a.kind == "spring") out.push_back(a);
        return out;
    }

    ui::test::App app{{.screen = {320, 568}, .scenes = [this](ui::SceneRegistry& r) {
                           registerPhoneScenes(r, [this] { return session; });
                           // The shell hands the contacts page the invitation screen.
                           app::registerShellScenes(r, [this] { return session; });
                       }}};
    ui::test::Driver drv{app};
    std::shared_ptr<AppSession> session = AppSession::make();
    static kqtest::AppPeers* peers_;
};

kqtest::AppPeers* PhoneTabPeer::peers_ = nullptr;

// Typing finds matches into the header; expanding slides the keypad away; deleting the last
// digit collapses the list and the keys come back with their springs.
TEST_F(PhoneTabPeer, DialerSearchExpandsAndCollapses) {
    showTab();
    ui::UIView::clearRecordedAnimations();
    auto dial = openDialer();
    ASSERT_TRUE(dial);
    const auto entrance = springs();
    ASSERT_EQ(entrance.size(), 13u);
    for (std::size_t i = 0; i < entrance.size(); ++i) {
        EXPECT_NEAR(entrance[i].delay, 0.05 * double(i + 1), 1e-9);
        EXPECT_EQ(entrance[i].duration, 0.7);
        EXPECT_EQ(entrance[i].springDamping, 0.7);
        EXPECT_EQ(entrance[i].springVelocity, 1.0);
    }
    EXPECT_TRUE(dial->deleteBtn.lock()->isHidden());
    ASSERT_EQ(dial->dataSource.size(), 10u);

    pressKeys("2");
    EXPECT_FALSE(dial->deleteBtn.lock()->isHidden());
    EXPECT_EQ(names(dial->searchList), (std::vector<std::string>{"BrownAlice", "陈晨", "Dad", "李四", "王五"}));
    auto table = dial->tableView.lock();
    EXPECT_TRUE(drv.rows(table).empty());  // collapsed: the best match in the header only
    auto header = std::dynamic_pointer_cast<QQDialHeaderView>(table->headerViewForSection(0));
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->nameLabel->attributedText());
    const auto& name = *header->nameLabel->attributedText();
    EXPECT_EQ(name.string(), "BrownAlice");
    EXPECT_EQ(name.attributesAtIndex(0).foregroundColor, QQPhoneAccentColor());
    EXPECT_EQ(name.attributesAtIndex(1).foregroundColor, ui::UIColor::blackColor());
    EXPECT_EQ(header->numberLabel->text(), "13800138001");
    EXPECT_FALSE(header->expandBtn->isHidden());
    EXPECT_TRUE(drv.snapshot("dialer-collapsed"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.tap(header->expandBtn));
    drv.settle();
    drv.advance(0.5);
    EXPECT_TRUE(QQFirstSectionHelper::sharedHelper().isOpened());
    EXPECT_TRUE(dial->hasCell);
    EXPECT_EQ(dial->tableViewHeight->constant(), 568 - 154);
    EXPECT_EQ(dial->dialViewHeight->constant(), 0);
    EXPECT_EQ(table->frame().size.height, 568 - 154);
    EXPECT_EQ(rowTexts(table), (std::vector<std::string>{"BrownAlice|13800138001", "陈晨|13912345002", "Dad|15900000009",
                                                          "李四|01087654321", "王五|13712345003"}));
    header = std::dynamic_pointer_cast<QQDialHeaderView>(table->headerViewForSection(0));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->lineView->isHidden());
    EXPECT_TRUE(header->nameLabel->isHidden());
    EXPECT_TRUE(drv.snapshot("dialer-expanded"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The last digit deleted: no key, no matches, collapsed, the keys' entrance again.
    ui::UIView::clearRecordedAnimations();
    ASSERT_TRUE(drv.tap("deleteBtn"));
    drv.settle();
    EXPECT_TRUE(dial->deleteBtn.lock()->isHidden());
    EXPECT_TRUE(dial->searchList.empty());
    EXPECT_FALSE(QQFirstSectionHelper::sharedHelper().isOpened());
    EXPECT_FALSE(dial->hasCell);
    EXPECT_EQ(dial->tableViewHeight->constant(), dial->tempTableHeight);
    EXPECT_EQ(dial->dialViewHeight->constant(), dial->tempDialHeight);
    EXPECT_EQ(springs().size(), 13u);
    drv.advance(1.5);
    EXPECT_FALSE(table->isHidden());
}

// The call key: nothing typed, a service number, an unknown mobile number, a number two
// contacts share (the last wins); a "+86" match is tested cleaned and sent as stored;
// "DismissFromCallBack" closes the dialer and shows the records page.
TEST_F(PhoneTabPeer, DialerPlacesNumbers) {
    auto tab = showTab();
    auto dial = openDialer();
    ASSERT_TRUE(dial);
    ASSERT_TRUE(drv.tap("dialBtn"));
    ASSERT_EQ(drv.toasts().size(), 1u);
    EXPECT_EQ(drv.toasts()[0].text, "号码不能为空");
    EXPECT_LE(drv.toasts()[0].remaining, 1.0);
    drv.advance(1.1);
    EXPECT_TRUE(drv.toasts().empty());

    pressKeys("10086");
    ASSERT_TRUE(drv.tap("dialBtn"));
    drv.settle();
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "是否使用本机呼叫：10086 ?");
    ASSERT_TRUE(drv.tapAlertButton("取消"));
    EXPECT_TRUE(records().empty());

    const struct {
        const char* typed;
        const char* name;
        const char* phone;
    } table[] = {{"13600000000", "13600000000", "未存储号码"}, {"15900000009", "Mum", "15900000009"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.typed);
        const auto before = calls();
        for (int i = 0; i < 20 && !dial->textNumber.lock()->text().empty(); ++i) drv.tap("deleteBtn");
        pressKeys(row.typed);
        const auto recorded = records().size();
        const auto contacts = dial->dataSource;
        ASSERT_TRUE(drv.tap("dialBtn"));
        // The row is written off main from the contacts as they were at the key: a source
        // replaced meanwhile does not change it.
        dial->dataSource.clear();
        drv.settle();
        ASSERT_TRUE(callBackScreen());
        ASSERT_TRUE(drv.waitUntil([&] { return records().size() == recorded + 1; }));
        dial->dataSource = contacts;
        EXPECT_EQ(records().back().name, row.name);
        EXPECT_EQ(records().back().phoneNumber, row.phone);
        ASSERT_TRUE(waitForCalls(before + 1));
        EXPECT_EQ(lastConnect(), row.typed);
        cancelCallBack();
        // Back on the dialer, shown again with an empty number and no match of the old one.
        EXPECT_EQ(drv.top<QQDialViewController>(), dial);
        EXPECT_EQ(dial->textNumber.lock()->text(), "");
        EXPECT_TRUE(dial->searchList.empty());
        EXPECT_TRUE(dial->deleteBtn.lock()->isHidden());
        auto header = std::dynamic_pointer_cast<QQDialHeaderView>(dial->tableView.lock()->headerViewForSection(0));
        ASSERT_TRUE(header);
        EXPECT_FALSE(header->model());
        app.clock().advanceSeconds(61);
    }

    // A match by number whose stored text carries "+86" and blanks: the header's tap.
    const auto before = calls();
    pressKeys("5002");
    ASSERT_EQ(dial->searchList.size(), 1u);
    ASSERT_TRUE(drv.tap(dial->tableView.lock()->headerViewForSection(0)));
    drv.settle();
    auto screen = callBackScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(dial->tempNumber, "+86 139 1234 5002");
    EXPECT_EQ(records().back().name, "陈 晨");
    EXPECT_EQ(records().back().phoneNumber, "+86 139 1234 5002");
    ASSERT_TRUE(waitForCalls(before + 1));
    EXPECT_EQ(screen->againNumber, "+86 139 1234 5002");
    EXPECT_EQ(lastConnect(), "13912345002");

    // The phone rang: the call-back screen closes and posts; the dialer goes, the records show.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return screen->succeeded(); }, 20s));
    tab->contectsBtnClick();
    platform::NotificationCenter::defaultCenter().post(ui::UIApplicationWillResignActiveNotification);
    ASSERT_TRUE(drv.waitUntil([&] {
        drv.settle();
        return drv.top<QQCommunicationViewController>() == tab;
    }));
    EXPECT_TRUE(tab->callRecordBtn.lock()->isSelected());
    EXPECT_EQ(tab->scrollView.lock()->contentOffset().x, 0);
    EXPECT_EQ(rowTexts(tab->tableView).front().substr(0, std::string("陈 晨|+86 139 1234 5002").size()),
              "陈 晨|+86 139 1234 5002");
}

// The records: newest first at each appearance, the time of a recent call as "HH:mm", the swipe's
// delete by callTime (two calls to one number are two rows), the pull rule, clearing all.
TEST_F(PhoneTabPeer, RecordsListDeleteAndClear) {
    app.clock().setSecondsSince1970(1772348400);  // 2026-03-01 15:00 in Shanghai: a fixed picture
    const double now = app.clock().secondsSince1970();
    auto db = session->database();
    db->insertCallHistoryWithModel(QQCallHistoryModel::callRecord("Brown Alice", "13800138001", now - 600));
    db->insertCallHistoryWithModel(QQCallHistoryModel::callRecord("13600000000", "未存储号码", now - 300));
    db->insertCallHistoryWithModel(QQCallHistoryModel::callRecord("Brown Alice", "13800138001", now - 120));
    auto tab = showTab();
    const auto hhmm = [](double t) { return formatTimeInDeviceZone(t, "HH:mm"); };
    EXPECT_EQ(rowTexts(tab->tableView),
              (std::vector<std::string>{"Brown Alice|13800138001|" + hhmm(now - 120), "13600000000|未存储号码|" + hhmm(now - 300),
                                        "Brown Alice|13800138001|" + hhmm(now - 600)}));
    EXPECT_EQ(rowTexts(tab->tableView).front(), "Brown Alice|13800138001|14:58");
    EXPECT_TRUE(drv.snapshot("history"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // Swipe the newest away: the other call to that number stays.
    auto cell = std::dynamic_pointer_cast<QQCallHistoryViewCell>(tab->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(drv.swipe(cell, "left"));
    drv.settle();
    auto confirmation = cell->deleteConfirmationView();
    ASSERT_TRUE(confirmation);
    ASSERT_FALSE(confirmation->subviews().empty());
    EXPECT_EQ(confirmation->subviews().front()->backgroundColor(), QQPhoneAccentColor());
    ASSERT_TRUE(drv.tap(confirmation->subviews().front()));
    drv.settle();
    EXPECT_EQ(tab->tableView->lastRowAnimation(), ui::UITableViewRowAnimationFade);
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(tab->dataSource.size(), 2u);
    EXPECT_EQ(rowTexts(tab->tableView).back(), "Brown Alice|13800138001|" + hhmm(now - 600));

    // Pulled past the bar it stays in view; a shorter pull lets it slide back.
    ASSERT_TRUE(drv.pullToRefresh(tab->tableView));
    drv.settle();
    EXPECT_EQ(tab->tableView->contentInset().top, QQCommunicationViewController::kClearBarHeight);
    tab->tableView->setContentOffset({0, -20});
    tab->scrollViewWillBeginDecelerating(tab->tableView);
    EXPECT_EQ(tab->tableView->contentInset().top, 0);

    // Clear all: the question, then nothing left; again: the toast.
    auto clear = std::dynamic_pointer_cast<ui::UIButton>(drv.find("deleteAllBtn"));
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->layer()->borderColor, clear->titleColorForState(ui::UIControlStateNormal));
    clear->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    drv.settle();
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->title, "提示");
    EXPECT_EQ(drv.visibleAlert()->message, "确定删除所有通话记录？");
    ASSERT_TRUE(drv.tapAlertButton("删除"));
    drv.settle();
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(drv.rows(tab->tableView).empty());
    clear->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    drv.settle();
    EXPECT_FALSE(drv.visibleAlert());
    ASSERT_EQ(drv.toasts().size(), 1u);
    EXPECT_EQ(drv.toasts()[0].text, "没有通话记录");
    EXPECT_LE(drv.toasts()[0].remaining, 1.0);
}

// Calling a record again: by name when "未存储号码", else by the cleaned number; the new
// record keeps the stored text and shows on top once the call-back screen has closed.
TEST_F(PhoneTabPeer, RecordsCallAgain) {
    const double now = app.clock().secondsSince1970();
    auto db = session->database();
    db->insertCallHistoryWithModel(QQCallHistoryModel::callRecord("陈 晨", "+86 139 1234 5002", now - 600));
    db->insertCallHistoryWithModel(QQCallHistoryModel::callRecord("13600000000", "未存储号码", now - 300));
    auto tab = showTab();
    const struct {
        long row;
        const char* connect;
        const char* name;
        const char* phone;
    } table[] = {{0, "13600000000", "13600000000", "未存储号码"}, {1, "13912345002", "陈 晨", "+86 139 1234 5002"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.connect);
        app.clock().advanceSeconds(60);
        const auto before = calls();
        // The row keeps its place: the newest goes on top only at the next appearance.
        ASSERT_TRUE(drv.selectRow(tab->tableView, {0, row.row}));
        drv.settle();
        ASSERT_TRUE(callBackScreen());
        EXPECT_EQ(tab->tempNumber, row.connect);
        ASSERT_TRUE(waitForCalls(before + 1));
        EXPECT_EQ(lastConnect(), row.connect);
        EXPECT_EQ(records().back().name, row.name);
        EXPECT_EQ(records().back().phoneNumber, row.phone);
        cancelCallBack();
        ASSERT_EQ(drv.top<QQCommunicationViewController>(), tab);
        EXPECT_EQ(rowTexts(tab->tableView).front().substr(0, std::string(row.name).size()), row.name);
        EXPECT_EQ(tab->dataSource.front().callTime, records().back().callTime);
        // Back to the order of the two original rows for the next case.
        db->deleteCallHistoryWithCallTime(records().back().callTime);
        tab->viewWillAppear(false);
    }
}

// The contacts page: sections with an index (an empty "K" has no header but is indexed), the
// header 104 high, a search over names and stored numbers in the same table (header 44), a
// tap while searching ends the search before the call-back screen; 10086 is offered to the
// dialler.
TEST_F(PhoneTabPeer, ContactsSectionsSearchAndCalls) {
    auto tab = showTab();
    ASSERT_TRUE(drv.tap("contactsBtn"));
    drv.settle();
    auto contacts = tab->contactVC;
    auto table = contacts->tableView();
    EXPECT_EQ(table->numberOfSections(), 27);
    const long k = 10;
    EXPECT_EQ(table->numberOfRowsInSection(k), 0);
    EXPECT_EQ(contacts->tableViewTitleForHeaderInSection(table, k), std::nullopt);
    EXPECT_EQ(contacts->tableViewTitleForHeaderInSection(table, 1), "B");
    ASSERT_EQ(table->sectionIndexTitles().size(), 27u);
    EXPECT_EQ(table->sectionIndexTitles()[std::size_t(k)], "K");
    EXPECT_EQ(table->sectionIndexColor(), QQPhoneAccentColor());
    EXPECT_EQ(contacts->topHeader->frame().size.height, 104);
    EXPECT_EQ(contacts->searchSource.size(), 10u);
    EXPECT_EQ(contacts->searchSource.front().name, "Brown Alice");
    EXPECT_EQ(contacts->searchSource.back().name, "138 Shop");
    EXPECT_TRUE(drv.snapshot("contacts"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    auto field = contacts->searchController()->searchBar()->searchField();
    ASSERT_TRUE(drv.type(field, "138"));
    drv.settle();
    EXPECT_TRUE(contacts->searchController()->isActive());
    EXPECT_EQ(contacts->topHeader->frame().size.height, 44);
    EXPECT_TRUE(contacts->headerBtn.lock()->isHidden());
    EXPECT_EQ(table->numberOfSections(), 1);
    EXPECT_TRUE(table->sectionIndexTitles().empty());
    EXPECT_EQ(rowTexts(table), (std::vector<std::string>{"Brown Alice|13800138001", "138 Shop|075588880000"}));
    EXPECT_TRUE(drv.snapshot("contacts-search"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(drv.pressDelete());
    ASSERT_TRUE(drv.type(field, "zoe"));
    drv.settle();
    EXPECT_EQ(rowTexts(table), std::vector<std::string>{"ZOE Smith|15600000007"});
    ASSERT_TRUE(drv.tap("Cancel"));
    drv.settle();
    EXPECT_FALSE(contacts->searchController()->isActive());
    EXPECT_EQ(contacts->topHeader->frame().size.height, 104);
    EXPECT_FALSE(contacts->headerBtn.lock()->isHidden());

    // A Beijing landline found by search: the search ends, then the call-back screen.
    ASSERT_TRUE(drv.type(field, "010"));
    drv.settle();
    ASSERT_EQ(rowTexts(table), std::vector<std::string>{"李 四|010-8765-4321"});
    const auto before = calls();
    ASSERT_TRUE(drv.selectRow(table, {0, 0}));
    drv.settle();
    EXPECT_FALSE(contacts->searchController()->isActive());
    EXPECT_FALSE(contacts->headerBtn.lock()->isHidden());
    ASSERT_TRUE(callBackScreen());
    ASSERT_TRUE(waitForCalls(before + 1));
    EXPECT_EQ(lastConnect(), "01087654321");
    EXPECT_EQ(records().back().name, "李 四");
    EXPECT_EQ(records().back().phoneNumber, "010-8765-4321");
    cancelCallBack();

    // 10086 (section "Z", first row): the dialler after the question, no record.
    const auto recorded = records().size();
    ASSERT_TRUE(drv.selectRow(table, {25, 0}));
    drv.settle();
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "是否使用本机呼叫：10086 ?");
    ASSERT_TRUE(drv.tapAlertButton("呼叫"));
    ASSERT_FALSE(drv.openedURLs().empty());
    EXPECT_EQ(drv.openedURLs().back(), "tel://10086");
    EXPECT_EQ(records().size(), recorded);

    // Tom's "+86 10086" is offered as stored; with its blank no URL carries it: nothing opens.
    const auto opened = drv.openedURLs().size();
    ASSERT_TRUE(drv.selectRow(table, {19, 0}));
    drv.settle();
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "是否使用本机呼叫：+86 10086 ?");
    ASSERT_TRUE(drv.tapAlertButton("呼叫"));
    EXPECT_EQ(drv.openedURLs().size(), opened);
    EXPECT_EQ(records().size(), recorded);
}

// First launch: the page fills by its poll once the import completes, or by the notification
// after leaving the page stopped the poll for good; the flag is shared with the dialer.
TEST_F(PhoneTabPeer, FirstLaunchPollAndNotification) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto& helper = QQFirstSectionHelper::sharedHelper();
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave);
        defaults.removeObjectForKey(QQContactViewController::kFirstLaunchKey);
        helper.setCompleted(false);
        auto contacts = ui::makeController<QQContactViewController>(session);
        drv.setRoot(contacts);
        drv.settle();
        EXPECT_TRUE(defaults.boolForKey(QQContactViewController::kFirstLaunchKey));
        EXPECT_TRUE(contacts->isPolling());
        EXPECT_TRUE(contacts->searchSource.empty());
        if (leave) {
            drv.setRoot(ui::makeController<ui::UIViewController>());
            drv.settle();
            EXPECT_FALSE(contacts->isPolling());
        }
        drv.advance(0.3);
        EXPECT_TRUE(contacts->searchSource.empty());
        helper.setCompleted(true);
        drv.advance(0.3);
        EXPECT_EQ(contacts->searchSource.empty(), leave);
        EXPECT_FALSE(contacts->isPolling());
        if (leave) {
            // From the import's queue: handled on main.
            platform::DispatchQueue::global()->async(
                [] { platform::NotificationCenter::defaultCenter().post(QQContactsImport::kCompletedNotification); });
            ASSERT_TRUE(drv.waitUntil([&] { return contacts->searchSource.size() == 10u; }));
        }
    }
    // The dialer loads at once: the contacts page has set the flag.
    auto dial = ui::makeController<QQDialViewController>(session);
    drv.setRoot(dial);
    drv.settle();
    EXPECT_FALSE(dial->isPolling());
    EXPECT_EQ(dial->dataSource.size(), 10u);
}

std::vector<Value> inviterTextRequests(peers::AppServer& server) {
    std::vector<Value> out;
    for (const auto& r : server.requests())
        if (r.value("op", "") == "get_inviter_text") out.push_back(r);
    return out;
}

// The contacts page's invite button opens the invitation screen: every contact of this book is
// unregistered (27 sections, an empty "K" indexed without a header), the text asked for with the
// build's store id; the back button closes it.
TEST_F(PhoneTabPeer, InviteButtonOpensTheInvitationList) {
    auto tab = showTab();
    ASSERT_TRUE(drv.tap("contactsBtn"));
    drv.settle();
    ASSERT_TRUE(drv.tap("headerBtn"));
    drv.settle();
    auto invite = drv.top<QQInvitationViewController>();
    ASSERT_TRUE(invite);
    ASSERT_TRUE(drv.waitUntil([&] { return invite->hasInvitationMessage; }));
    const auto asked = inviterTextRequests(server());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["method"], "GET");
    EXPECT_EQ(asked[0]["query"]["store_id"], kqtest::kTestStoreId);
    EXPECT_EQ(invite->messageStr, "邀请你加入我们的商城，注册即可免费打电话\n" + server().serverRoot() + "wap/register.html");

    auto table = invite->tableView.lock();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->numberOfSections(), 27);
    ASSERT_EQ(table->sectionIndexTitles().size(), 27u);
    EXPECT_EQ(table->sectionIndexTitles()[10], "K");
    EXPECT_EQ(table->sectionIndexColor(), QQPhoneAccentColor());
    EXPECT_EQ(invite->tableViewTitleForHeaderInSection(table, 10), std::nullopt);
    EXPECT_EQ(invite->tableViewTitleForHeaderInSection(table, 2), "C");
    long total = 0;
    for (long s = 0; s < 27; ++s) total += table->numberOfRowsInSection(s);
    EXPECT_EQ(total, 10);
    // Rows show the stored number.
    const auto rows = rowTexts(table);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "Brown Alice|13800138001|邀请");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "陈 晨|+86 139 1234 5002|邀请"), rows.end());
    EXPECT_TRUE(drv.snapshot("invitations"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.tap("invitationBackBtn"));
    drv.settle();
    drv.advance(1);
    EXPECT_FALSE(drv.top<QQInvitationViewController>());
    EXPECT_TRUE(drv.find("contactsTable"));
}

// Without a text a tap does nothing; once the text has come the tap opens the pop-up: the dimming
// fades in, then the card grows in 18 steps; the card is as tall as its contents; a touch outside
// it closes it.
TEST_F(PhoneTabPeer, InvitationPopUp) {
    ASSERT_TRUE(server().setPhoneState(Value{{"inviterText", nullptr}}));
    auto invite = ui::makeController<QQInvitationViewController>(session);
    drv.setRoot(invite);
    drv.settle();
    ASSERT_TRUE(drv.waitUntil([&] { return !inviterTextRequests(server()).empty(); }));
    drv.settle();
    auto table = invite->tableView.lock();
    const ui::NSIndexPath chen{2, 0};
    ASSERT_TRUE(drv.selectRow(table, chen));
    drv.advance(1);
    EXPECT_FALSE(invite->hasInvitationMessage);
    EXPECT_FALSE(invite->messageView);
    EXPECT_FALSE(drv.find("messageCard"));

    ASSERT_TRUE(server().setPhoneState(Value{{"inviterText", Value{{"content", "一起来打电话"}, {"url", "http://x.cn/r"}}}}));
    invite->requestInvitationText();
    ASSERT_TRUE(drv.waitUntil([&] { return invite->hasInvitationMessage; }));
    EXPECT_EQ(invite->messageStr, "一起来打电话\nhttp://x.cn/r");
    ASSERT_TRUE(drv.selectRow(table, chen));
    auto pop = invite->messageView;
    ASSERT_TRUE(pop);
    auto window = drv.mainWindow();
    EXPECT_EQ(pop->superview(), window);
    EXPECT_FALSE(pop->isCardShown());
    drv.advance(QQMessageView::kFadeSeconds);
    EXPECT_NEAR(pop->alpha(), QQMessageView::kDimmedAlpha, 1e-9);
    ASSERT_TRUE(pop->isCardShown());
    auto grow = std::dynamic_pointer_cast<ui::CAKeyframeAnimation>(pop->backgroundView->layer()->animationForKey("show"));
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->keyPath, "transform.scale");
    EXPECT_EQ(grow->duration, 0.5);
    ASSERT_EQ(grow->values.size(), 18u);
    EXPECT_EQ(grow->values[0], 0);
    EXPECT_EQ(grow->values[13], 1.3);
    EXPECT_EQ(grow->values[17], 1.0);

    EXPECT_EQ(pop->titleLabel->text(), "陈 晨");
    EXPECT_EQ(pop->titleLabel->textColor(), QQPhoneAccentColor());
    EXPECT_EQ(pop->contentLabel->text(), "一起来打电话\nhttp://x.cn/r");
    const ui::CGRect card = pop->backgroundView->frame(), text = pop->contentLabel->frame();
    EXPECT_EQ(card.origin.x, 10);
    EXPECT_NEAR(card.origin.y, 568.0 / 3, 1e-9);
    EXPECT_EQ(card.size.width, 300);
    EXPECT_NEAR(text.origin.y, 35.7, 1e-9);
    EXPECT_NEAR(card.size.height, 30 + 0.7 + 5 + text.size.height + 5 + 27, 1e-9);
    EXPECT_TRUE(drv.snapshot("invitation-popup"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The card follows the lines of the text: a one-line text gives one line's height.
    const double twoLines = text.size.height;
    auto one = QQMessageView::messageView();
    one->showMessageWithTitle("t", "一行");
    auto oneLine = one->contentLabel->frame().size.height;
    EXPECT_GT(oneLine, 0);
    EXPECT_LT(oneLine, twoLines);
    EXPECT_NEAR(one->backgroundView->frame().size.height, 30 + 0.7 + 5 + oneLine + 5 + 27, 1e-9);
    one->hideMe();
    drv.advance(1);

    // A touch on the dimming outside the card closes it.
    auto touch = ui::TouchSequence::begin(window, {20, 80});
    ASSERT_TRUE(touch);
    touch->end();
    auto shrink = std::dynamic_pointer_cast<ui::CAKeyframeAnimation>(pop->backgroundView->layer()->animationForKey("hide"));
    ASSERT_TRUE(shrink);
    ASSERT_EQ(shrink->values.size(), 18u);
    EXPECT_EQ(shrink->values[17], 0);
    drv.advance(QQMessageView::kRemoveAfterSeconds);
    EXPECT_FALSE(pop->isCardShown());
    EXPECT_TRUE(pop->superview());
    drv.advance(QQMessageView::kFadeSeconds);
    EXPECT_FALSE(pop->superview());

    // Touched outside while the dimming still fades in: the card never comes up.
    ASSERT_TRUE(drv.selectRow(table, chen));
    auto early = invite->messageView;
    ASSERT_NE(early, pop);
    drv.advance(0.1);
    touch = ui::TouchSequence::begin(window, {20, 80});
    ASSERT_TRUE(touch);
    touch->end();
    for (int i = 0; i < 8; ++i) {
        drv.advance(0.1);
        EXPECT_FALSE(early->isCardShown()) << i;
    }
    EXPECT_FALSE(early->superview());
}

// The send button: the composer to the number as stored with "content\nurl"; each of its ends
// closes the pop-up with its 1 s toast, and only a sent text is recorded; a device that cannot
// send texts says so.
TEST_F(PhoneTabPeer, InvitationComposerResults) {
    using platform::services::ServiceCallLog;
    auto invite = ui::makeController<QQInvitationViewController>(session);
    drv.setRoot(invite);
    drv.settle();
    ASSERT_TRUE(drv.waitUntil([&] { return invite->hasInvitationMessage; }));
    auto table = invite->tableView.lock();
    const ui::NSIndexPath chen{2, 0};
    auto openPopUp = [&] {
        EXPECT_TRUE(drv.selectRow(table, chen));
        drv.advance(QQMessageView::kFadeSeconds);
        return invite->messageView;
    };
    // The toast comes once the composer has gone (its dismissal takes a moment).
    auto expectToastAndClosed = [&](const std::shared_ptr<QQMessageView>& pop, const std::string& text) {
        for (int i = 0; i < 20 && drv.toasts().empty(); ++i) drv.advance(0.05);
        const auto toasts = drv.toasts();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].text, text);
        EXPECT_NEAR(toasts[0].remaining, QQInvitationViewController::kToastSeconds, 1e-9);
        EXPECT_TRUE(pop->isCardShown());
        drv.advance(QQMessageView::kRemoveAfterSeconds);
        EXPECT_FALSE(pop->isCardShown());
        drv.advance(QQMessageView::kFadeSeconds);
        EXPECT_FALSE(pop->superview());
        drv.advance(1);
        EXPECT_TRUE(drv.toasts().empty());
    };

    ui::MFMessageComposeViewController::setCanSendText(false);
    auto pop = openPopUp();
    ASSERT_TRUE(pop);
    ASSERT_TRUE(drv.tap("sendBtn"));
    EXPECT_FALSE(drv.top<ui::MFMessageComposeViewController>());
    expectToastAndClosed(pop, "此设备没有短消息功能");
    ui::MFMessageComposeViewController::setCanSendText(std::nullopt);

    const struct {
        const char* button;
        bool fails;
        const char* toast;
    } table_[] = {{"composerSendBtn", false, "发送邀请短信成功"},
                  {"composerCancelBtn", false, "取消发送"},
                  {"composerSendBtn", true, "发送失败"}};
    for (const auto& row : table_) {
        SCOPED_TRACE(row.toast);
        ServiceCallLog::clear();
        pop = openPopUp();
        ASSERT_TRUE(pop);
        ASSERT_TRUE(drv.tap("sendBtn"));
        drv.settle();
        drv.advance(1);
        auto composer = drv.top<ui::MFMessageComposeViewController>();
        ASSERT_TRUE(composer);
        EXPECT_FALSE(drv.hud());
        EXPECT_EQ(composer->recipients, std::vector<std::string>{"+86 139 1234 5002"});
        EXPECT_EQ(composer->body, invite->messageStr);
        // The pop-up stays up under the composer until it ends.
        EXPECT_TRUE(pop->isCardShown());
        ui::MFMessageComposeViewController::setNextSendFails(row.fails);
        ASSERT_TRUE(drv.tap(row.button));
        drv.settle();
        expectToastAndClosed(pop, row.toast);
        EXPECT_EQ(drv.top<QQInvitationViewController>(), invite);
        const auto calls = ServiceCallLog::calls();
        if (std::string(row.toast) == "发送邀请短信成功") {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, ui::MFMessageComposeViewController::kSendCall);
            EXPECT_EQ(calls[0].arguments, (Value{{"recipients", Value::array({"+86 139 1234 5002"})}, {"body", invite->messageStr}}));
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

}  // namespace

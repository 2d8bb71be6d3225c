// The phone-contacts import from the vCard stand-in to the three archives, started by the
// main tab screen's first appearance, with the registration check against the app server peer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/KeyedArchive.h"
#include "peers/appserver/AppServer.h"
#include "phone/QQContactModel.h"
#include "phone/QQContactsImport.h"
#include "phone/QQFirstSectionHelper.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/services/ABAddressBook.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "shell/MainViewController.h"
#include "support/AppPeers.h"
#include "base/AppSettings.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using platform::services::ABAddressBook;
using platform::services::ABPerson;

// Version 3.0 and 4.0 cards, folded lines, escapes, groups and a tel: URI.
constexpr const char* kBook =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:张;三;;;\r\nFN:张三\r\nTEL;TYPE=CELL:+86 138-0013-8101\r\n"
    "TEL:13800138102\r\nitem1.TEL:(138) 0013 8103\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\nVERSION:4.0\nN:;;;;\nORG:Acme\nTEL;VALUE=uri:tel:13800138104\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:4.0\nN:;7-El\n even;;;\nTEL:13800138105\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:赵;\\;;;;\nTEL:13800138106\nEND:VCARD\n"
    "BEGIN:VCARD\nVERSION:3.0\nN:Nobody;Numbers\nEND:VCARD\n";

std::vector<ABPerson> twentyNumbers() {
    ABPerson p{.lastName = "Many", .firstName = std::nullopt, .phoneNumbers = {}};
    for (int i = 0; i < 20; ++i) p.phoneNumbers.push_back("1380013" + std::to_string(8200 + i));
    return {p};
}

std::vector<std::string> fieldOf(const Value& records, const char* key) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r[key].is_string() ? r[key].get<std::string>() : "<null>");
    return out;
}

TEST(VCardReader, ReadsNamesAndNumbersOfBothVersions) {
    const auto people = platform::services::parseVCards(kBook);
    ASSERT_EQ(people.size(), 5u);
    EXPECT_EQ(people[0].lastName, "张");
    EXPECT_EQ(people[0].firstName, "三");
    EXPECT_EQ(people[0].phoneNumbers, (std::vector<std::string>{"+86 138-0013-8101", "13800138102", "(138) 0013 8103"}));
    EXPECT_FALSE(people[1].lastName || people[1].firstName);
    EXPECT_EQ(people[1].phoneNumbers, std::vector<std::string>{"13800138104"});
    EXPECT_EQ(people[2].firstName, "7-Eleven");  // folded line joined
    EXPECT_EQ(people[3].firstName, ";");          // escaped separator
    EXPECT_TRUE(people[4].phoneNumbers.empty());
    // Damaged input: text outside cards and an unended card give nothing.
    EXPECT_TRUE(platform::services::parseVCards("TEL:1\nBEGIN:VCARD\nTEL:2\n").empty());
}

TEST(ContactsArchives, RecordsNamesSectionsAndKeypadDigits) {
    auto people = platform::services::parseVCards(kBook);
    for (auto& p : twentyNumbers()) people.push_back(p);
    people.push_back({.lastName = "", .firstName = std::nullopt, .phoneNumbers = {"13800138107"}});  // empty name
    const auto a = QQContactsImport::build(people);
    ASSERT_EQ(a.contacts.size(), 27u);
    EXPECT_EQ(a.contacts.begin().key(), "A");
    EXPECT_EQ((--a.contacts.end()).key(), "#");
    // Three numbers give three records with the stored numbers; only name and number set.
    EXPECT_EQ(fieldOf(a.contacts["Z"], "name"), (std::vector<std::string>{"张 三", "张 三", "张 三", "赵 ;"}));
    EXPECT_EQ(fieldOf(a.contacts["Z"], "phoneNumber")[0], "+86 138-0013-8101");
    EXPECT_EQ(fieldOf(a.contacts["Z"], "numName"), std::vector<std::string>(4, "<null>"));
    EXPECT_EQ(fieldOf(a.contacts["W"], "name"), std::vector<std::string>{"无姓名"});
    EXPECT_EQ(fieldOf(a.contacts["#"], "name"), (std::vector<std::string>{"7-Eleven", ""}));
    EXPECT_TRUE(a.contacts["M"].empty());  // twenty numbers: left out
    std::size_t total = 0;
    for (const auto& [letter, records] : a.contacts.items()) total += records.size();
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(a.contacts["Z"][0].dump(),
              R"({"name":"张 三","phoneNumber":"+86 138-0013-8101","firstElement":null,"numName":null,"attrName":null,"attrNumber":null})");

    // The search list: stable by the first unit, so "#" entries ("7", "") lead, then W, Z.
    ASSERT_EQ(a.searchSource.size(), 7u);
    EXPECT_EQ(fieldOf(a.searchSource, "firstElement"), (std::vector<std::string>{"", "7", "W", "Z", "Z", "Z", "Z"}));
    EXPECT_EQ(fieldOf(a.searchSource, "numName"), (std::vector<std::string>{"", "353836", "996", "97", "97", "97", "9"}));
    EXPECT_EQ(fieldOf(a.searchSource, "phoneNumber")[3], "+86 138-0013-8101");
    EXPECT_EQ(fieldOf(a.searchSource, "phoneNumber")[6], "13800138106");
}

class ContactsImportPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("contacts-peer");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        // Members of the store: the second number of 张三 and 7-Eleven's.
        for (const char* n : {"13800138102", "13800138105"})
            ASSERT_TRUE(peers_->server().createMember(n, "secret99", kqtest::kTestStoreId, "m"));
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    static peers::AppServer& server() { return peers_->server(); }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        server().clearRequests();
        QQFirstSectionHelper::sharedHelper().reset();
        ABAddressBook::setAccessAnswer(std::nullopt);
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            QQContactsImport::kCompletedNotification, nullptr, nullptr,
            [this](const platform::Notification& n) {
                posterSeen_ = n.object.get();
                ++posted_;
            });
    }
    void TearDown() override {
        // Let a running import end before the home goes away.
        platform::RunLoop::main().runUntil([] { return QQFirstSectionHelper::sharedHelper().isCompleted(); }, 5s);
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        ABAddressBook::setAccessAnswer(std::nullopt);
        AppSettings::setFilePath("");
    }
    void writeBook(const std::string& text) { std::ofstream(ABAddressBook::filePath(), std::ios::binary) << text; }
    static Value archive(const std::string& path) { return keyedarchive::unarchiveObjectWithFile(path).value_or(Value()); }
    bool waitForImport() {
        return platform::RunLoop::main().runUntil([&] { return posted_.load() > 0; }, 10s);
    }
    std::vector<Value> isRegisterRequests() {
        std::vector<Value> out;
        for (const auto& r : server().requests())
            if (r.value("op", "") == "is_register") out.push_back(r);
        return out;
    }

    ui::test::App app{{.screen = {320, 568}}};
    ui::test::Driver drv{app};
    std::shared_ptr<AppSession> session = AppSession::make();
    std::atomic<int> posted_{0};
    std::atomic<const void*> posterSeen_{nullptr};
    platform::NotificationCenter::ObserverToken token_{};
    static kqtest::AppPeers* peers_;
};

kqtest::AppPeers* ContactsImportPeer::peers_ = nullptr;

// The first appearance imports; the numbers of each non-empty letter go out as bare digits in
// one request at a time; unregistered ones are invited by position; a second appearance does
// not import again.
TEST_F(ContactsImportPeer, FirstAppearanceImportsAndInvitesTheUnregistered) {
    writeBook(kBook);
    auto main = ui::makeController<MainViewController>(session);
    drv.setRoot(main);
    drv.settle();
    ASSERT_TRUE(waitForImport());
    auto& helper = QQFirstSectionHelper::sharedHelper();
    EXPECT_TRUE(helper.isCompleted());
    EXPECT_TRUE(helper.isFirstAppeared());
    EXPECT_EQ(posterSeen_.load(), main.get());

    const Value contacts = archive(helper.contactsPath());
    EXPECT_EQ(fieldOf(contacts["Z"], "phoneNumber"),
              (std::vector<std::string>{"+86 138-0013-8101", "13800138102", "(138) 0013 8103", "13800138106"}));
    EXPECT_EQ(archive(helper.searchSourcePath()).size(), 6u);

    // 张三's first and third numbers and 赵's are not members; 7-Eleven is, 无姓名 is not.
    const Value invitation = archive(helper.invitationPath());
    ASSERT_EQ(invitation.size(), 27u);
    EXPECT_EQ(fieldOf(invitation["Z"], "phoneNumber"),
              (std::vector<std::string>{"+86 138-0013-8101", "(138) 0013 8103", "13800138106"}));
    EXPECT_EQ(invitation["Z"][0], contacts["Z"][0]);
    EXPECT_TRUE(invitation["#"].empty());
    EXPECT_EQ(fieldOf(invitation["W"], "name"), std::vector<std::string>{"无姓名"});

    const auto requests = isRegisterRequests();
    ASSERT_EQ(requests.size(), 3u);  // W, Z, #: one per non-empty letter
    EXPECT_EQ(requests[0]["body"], "store_id=" + std::string(kqtest::kTestStoreId) + "&phone_contacts=13800138104");
    EXPECT_EQ(requests[1]["body"], "store_id=" + std::string(kqtest::kTestStoreId) +
                                       "&phone_contacts=13800138101,13800138102,13800138103,13800138106");
    EXPECT_EQ(server().phoneRecord()["isRegisterPeak"], 1);

    // Later appearances do not import again.
    drv.setRoot(ui::makeController<ui::UIViewController>());
    drv.setRoot(main);
    drv.settle();
    EXPECT_EQ(isRegisterRequests().size(), 3u);
    EXPECT_EQ(posted_.load(), 1);
}

// An empty book writes 27 empty arrays and an empty list and still posts; a letter without a
// usable answer invites nobody.
TEST_F(ContactsImportPeer, EmptyBookAndFailedAnswers) {
    writeBook("");
    QQContactsImport::start(session, {});
    ASSERT_TRUE(waitForImport());
    auto& helper = QQFirstSectionHelper::sharedHelper();
    for (const auto& path : {helper.contactsPath(), helper.invitationPath()}) {
        const Value letters = archive(path);
        ASSERT_EQ(letters.size(), 27u);
        for (const auto& [letter, records] : letters.items()) EXPECT_TRUE(records.empty()) << letter;
    }
    EXPECT_EQ(archive(helper.searchSourcePath()), Value::array());
    EXPECT_TRUE(isRegisterRequests().empty());

    const struct {
        const char* fault;
    } faults[] = {{"refuse"}, {"notJSON"}, {"noDatas"}, {"status500"}};
    writeBook(kBook);
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault);
        posted_ = 0;
        helper.reset();
        server().setFault("phone_vos", "is_register", f.fault);
        QQContactsImport::start(session, {});
        ASSERT_TRUE(waitForImport());
        const Value invitation = archive(helper.invitationPath());
        for (const auto& [letter, records] : invitation.items()) EXPECT_TRUE(records.empty()) << letter;
        EXPECT_EQ(archive(helper.contactsPath())["Z"].size(), 4u);
    }
    server().setFault("phone_vos", "is_register", "");

    // No network: no letter is asked, the import still ends.
    posted_ = 0;
    helper.reset();
    server().clearRequests();
    {
        platform::net::ScopedFakeNetworkSource offline;
        offline->setFlags(platform::net::ReachabilityTarget::LocalWiFi, 0);
        offline->setFlags(platform::net::ReachabilityTarget::Internet, 0);
        QQContactsImport::start(session, {});
        ASSERT_TRUE(waitForImport());
    }
    EXPECT_TRUE(isRegisterRequests().empty());
    EXPECT_EQ(archive(helper.invitationPath()).size(), 27u);
    EXPECT_EQ(archive(helper.contactsPath())["Z"].size(), 4u);
}

// Refused access: the alert, no archive, not completed, no notification.
TEST_F(ContactsImportPeer, RefusedAccessShowsTheAlertAndWritesNothing) {
    writeBook(kBook);
    ABAddressBook::setAccessAnswer(false);
    drv.setRoot(ui::makeController<MainViewController>(session));
    drv.settle();
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "温馨提示");
    EXPECT_EQ(alert->message, "请您设置允许APP访问您的通讯录\n设置>通用>隐私");
    EXPECT_TRUE(drv.tapAlertButton("知道了"));
    auto& helper = QQFirstSectionHelper::sharedHelper();
    EXPECT_FALSE(std::filesystem::exists(helper.contactsPath()));
    EXPECT_FALSE(std::filesystem::exists(helper.invitationPath()));
    EXPECT_FALSE(helper.isCompleted());
    EXPECT_TRUE(helper.isFirstAppeared());
    EXPECT_EQ(posted_.load(), 0);
    helper.setCompleted(true);  // nothing runs: TearDown need not wait
}

}  // namespace

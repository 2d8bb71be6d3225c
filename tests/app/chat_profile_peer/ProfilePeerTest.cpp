// The chat profile cache and its two screens against both local services: ann is this
// process's chat engine, signed in to the messaging service; bob and cid are members of the app
// server, whose member corner is the profile service. Loads ask get_member_infopro; the edit
// screen saves the nickname and the picture with chat/set_member_info over ann's own record.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "app/chatkit/KitFixtures.h"
#include "base/AppSettings.h"
#include "chat/UserProfileEditViewController.h"
#include "chat/UserProfileManager.h"
#include "chat/UserProfileViewController.h"
#include "peers/appserver/AppServer.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"
#include "support/PngReference.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kAnn = "13800138001";
constexpr const char* kBob = "13900139002";
constexpr const char* kCid = "13700137003";
constexpr const char* kPassword = "secret99";

// The messaging service and the profile cache know a member by phone number plus store id, while
// the app server and the stored user rows use the bare number. Mixing the two up makes a look-up
// miss.
std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
// Found from the path of this source file, so the reference pictures do not depend on the
// directory the test is started in.
std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

// The app delegate's window is where transient hints go (an alert's own window leaves with it).
class HintWindow : public ui::UIApplicationDelegate {
public:
    explicit HintWindow(std::shared_ptr<ui::UIWindow> window) : window_(std::move(window)) {}
    std::shared_ptr<ui::UIWindow> window() const override { return window_; }

private:
    std::shared_ptr<ui::UIWindow> window_;
};

// The servers and their members live as long as the suite, so what one test saves on the server is
// still there for the next. Local caches, the sign-in, the session, the faults and the request log
// start afresh for each test.
class ProfilePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kit_ = new kit::KitApp(true);
        peers_ = new kqtest::AppPeers("chat-profile");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
        // Bob alone is given a stored picture, which the profile screen test expects back as a
        // full address.
        ASSERT_TRUE(server().setAvatar(kBob, "bob.png"));
        ASSERT_TRUE(server().createMember(kCid, kPassword, kqtest::kTestStoreId, "Cid"));
    }
    static void TearDownTestSuite() {
        // Taken down in the reverse order of their creation: the servers go first, then the app.
        delete peers_;
        delete kit_;
    }

    void SetUp() override {
        // Comes before AppSession::make, so that the session is created with the settings of the
        // local servers in place.
        AppSettings::setFilePath(peers_->settingsPath());
        // The app runs on a clock of its own, which is set to the real time here.
        kit_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("username", Value(kAnn));
        defaults.setObject("doublestoreid", Value(kqtest::kTestStoreId));
        // A profile can be remembered in two places, the stored rows and the memory cache. Both
        // are emptied, so that a name seen on a screen must have come from the server during this
        // test.
        for (const char* member : {kAnn, kBob, kCid}) DatabaseManager::defaultManager()->deleteVelkUserInfoWithID(std::string(member));
        UserProfileManager::sharedInstance().clearParse();
        ASSERT_TRUE(signIn());
        session = AppSession::make();
        server().clearFaults();
        // Cleared after the sign-in and the creation of the session, so the counts in the tests
        // begin with the screen's own requests.
        server().clearRequests();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        ui::UIApplication::sharedApplication()->setDelegate(std::make_shared<HintWindow>(kit_->app().window()));
    }
    void TearDown() override {
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        // Signing off comes first, while the database is still open and the settings still apply.
        kqtest::signOffMessaging(drv);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static bool signIn() { return kqtest::signInToMessaging(peers_->messaging(), messagingName(kAnn), kPassword); }
    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    static peers::AppServer& server() { return peers_->server(); }

    // Counts what the server has logged for one operation since the last clearRequests; the
    // comparison adds 0 or 1 for each request.
    std::size_t requestsOf(const std::string& op) const {
        std::size_t n = 0;
        for (const auto& r : server().requests()) n += r["op"] == op;
        return n;
    }
    // Walks the whole log and keeps the latest match; the result is a null value if the operation
    // was never requested.
    Value lastForm(const std::string& op) const {
        Value last;
        for (const auto& r : server().requests())
            if (r["op"] == op) last = r["form"];
        return last;
    }
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }
    // What another member's look-up of ann gives: bob asking the member corner about her.
    Value bobLooksUpAnn() {
        std::optional<api::Result<api::MemberProfile>> got;
        // Goes through the member client and not through UserProfileManager, so the answer is the
        // server's record and cannot be a name that is merely cached here.
        session->clients().member->lookUpMember(kqtest::kTestStoreId, kBob, kAnn,
                                                [&](const api::Result<api::MemberProfile>& r) { got = r; });
        // A timeout and a refused look-up both end in a null value. The wait keeps this frame,
        // which the callback writes into, alive until the answer or the deadline.
        if (!drv.waitUntil([&] { return got.has_value(); }, 10s) || !got->ok()) return Value();
        return got->value.datas;
    }
    std::shared_ptr<ui::UITableView> tableOf(const std::shared_ptr<ui::UITableViewController>& screen) {
        return screen->tableView();
    }
    std::string detailOfRow1(const std::shared_ptr<ui::UITableViewController>& screen) {
        auto cell = screen->tableView()->cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, 0));
        // A missing row gives a text of its own, so it is not mistaken for an empty detail and can
        // be recognised in a failure message.
        return cell && cell->detailTextLabel() ? cell->detailTextLabel()->text() : std::string("<no cell>");
    }
    template <class Screen>
    std::shared_ptr<Screen> show(std::shared_ptr<Screen> screen) {
        // The screen is placed in a navigation controller as the root. After settling it is on
        // display, but a load it began may still be running, so tests that need the result wait
        // for it themselves.
        auto nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({screen});
        drv.setRoot(nav);
        drv.settle();
        return screen;
    }

    static kit::KitApp* kit_;
    static kqtest::AppPeers* peers_;
    std::shared_ptr<AppSession> session;
    ui::test::Driver drv{kit_->app()};
};
kit::KitApp* ProfilePeer::kit_ = nullptr;
kqtest::AppPeers* ProfilePeer::peers_ = nullptr;

TEST_F(ProfilePeer, ProfileScreenLoadsTheMemberOnceAndCachesIt) {
    auto screen = show(UserProfileViewController::initWithUsername(session, messagingName(kBob)));
    // The row changes when the server's answer arrives, so the test waits for the name and prints
    // the last text seen if it never comes.
    ASSERT_TRUE(drv.waitUntil([&] { return detailOfRow1(screen) == "Bob"; }, 10s)) << detailOfRow1(screen);
    drv.settle();
    EXPECT_FALSE(drv.hud().has_value());
    EXPECT_EQ(requestsOf("get_member_infopro"), 1u);
    // The first entry is the screen's request, because SetUp emptied the log just before.
    const auto request = server().requests()[0];
    // member_name is the one who asks and member_name_by the one looked up, both as bare numbers
    // without the store id.
    EXPECT_EQ(request["query"]["member_name"], kAnn);
    EXPECT_EQ(request["query"]["member_name_by"], kBob);
    const auto bob = UserProfileManager::sharedInstance().getUserProfileByUsername(messagingName(kBob));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->nickname, "Bob");
    // The server stores just the file name; the profile holds the complete address, made of the
    // server root, the avatar directory and that name.
    EXPECT_EQ(bob->imageUrl, AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/bob.png");
    // The profile keeps its id as text, so the server's value is turned into text for the
    // comparison.
    EXPECT_EQ(bob->objectId, server().member(kBob)["member_id"].dump());
    // Loaded with the save flag: the chat users' row holds it too.
    const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(std::string(kBob));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name.value_or(""), "Bob");
    ASSERT_TRUE(drv.snapshot("chat_profile_bob"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

TEST_F(ProfilePeer, AFailedLoadLeavesTheCacheAndShowsTheUserName) {
    // A number that was never created on the server, so the look-up has no member to return.
    const std::string stranger = messagingName("13000000000");
    auto screen = show(UserProfileViewController::initWithUsername(session, stranger));
    // The request is logged before its answer is handled, so the count alone would be true too
    // early; the progress display must be gone too.
    ASSERT_TRUE(drv.waitUntil([&] { return requestsOf("get_member_infopro") == 1 && !drv.hud(); }, 10s));
    drv.settle();
    EXPECT_FALSE(UserProfileManager::sharedInstance().getUserProfileByUsername(stranger));
    EXPECT_EQ(detailOfRow1(screen), stranger);
    EXPECT_TRUE(drv.findByText(stranger));
}

TEST_F(ProfilePeer, EditedNicknameIsWhatAnotherMembersLookUpGets) {
    // Ann's other fields, which the chat profile does not edit, must survive its save.
    api::ProfileUpdate before;
    // Saved directly through the member client, ahead of the screen, so that the signature and the
    // sex have values which a careless save of the nickname would wipe out.
    before.userId = server().member(kAnn)["member_id"].dump();
    before.userName = kAnn;
    before.nickname = "Ann";
    before.signature = "hello there";
    before.sex = "女";
    std::optional<api::Result<api::Done>> saved;
    session->clients().member->updateProfile(before, [&](const api::Result<api::Done>& r) { saved = r; });
    ASSERT_TRUE(drv.waitUntil([&] { return saved.has_value(); }, 10s));
    ASSERT_TRUE(saved->ok());

    auto screen = show(ui::makeController<UserProfileEditViewController>(session));
    // Nothing loaded yet: the nickname row shows the messaging name, the name label is empty.
    EXPECT_EQ(detailOfRow1(screen), messagingName(kAnn));
    EXPECT_EQ(screen->usernameLabel()->text(), "");
    ASSERT_TRUE(drv.snapshot("chat_profile_edit_unloaded"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(1, 0)));
    ASSERT_TRUE(drv.visibleAlert().has_value());
    EXPECT_EQ(drv.visibleAlert()->message, "Change nickname");
    ASSERT_TRUE(drv.typeInAlert(0, "Annie"));
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    // The hint is transient, so it is waited for before the result and not looked up afterwards.
    EXPECT_TRUE(drv.waitUntil([&] { return hintShows("Saving..."); }, 10s));
    ASSERT_TRUE(drv.waitUntil([&] { return detailOfRow1(screen) == "Annie"; }, 20s)) << detailOfRow1(screen);
    // The new name also reaches the chat engine, as the nickname used for push notifications.
    EXPECT_EQ(chat()->apnsNickname().value_or(""), "Annie");

    const Value form = lastForm("set_member_info");
    EXPECT_EQ(form["usernick"], "Annie");
    // The save names ann by her member id, the same one the earlier update used.
    EXPECT_EQ(form["userid"], before.userId);
    EXPECT_EQ(form["useravatar"], "");  // the picture is left as it is
    // Three places are checked after the save: the server's record as bob gets it, the local
    // cache, and the screen's own label, which was empty before the load.
    const Value seen = bobLooksUpAnn();
    EXPECT_EQ(seen["member_nickname"], "Annie") << seen.dump();
    EXPECT_EQ(seen["member_signature"], "hello there");
    EXPECT_EQ(seen["member_sex"], "女");
    const auto own = UserProfileManager::sharedInstance().getCurUserProfile();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->nickname, "Annie");
    EXPECT_EQ(screen->usernameLabel()->text(), messagingName(kAnn));

    // An empty nickname or the cancel button sends nothing.
    server().clearRequests();
    ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(1, 0)));
    // Confirmed without typing anything, which leaves the nickname empty.
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(1, 0)));
    // A text is typed before cancelling, so it is the button and not an empty field that stops
    // this save.
    ASSERT_TRUE(drv.typeInAlert(0, "Nope"));
    ASSERT_TRUE(drv.tapAlertButton("Cancel"));
    // Gives a request that was wrongly started the time to show up before the log is counted.
    drv.settle();
    EXPECT_EQ(server().requests().size(), 0u);
}

TEST_F(ProfilePeer, RefusedSaveShowsItsHintAndKeepsTheName) {
    // Makes the server turn down this one operation; look-ups still work, and SetUp lifts the
    // fault again for the next test.
    ASSERT_TRUE(server().setFault("chat", "set_member_info", "refuse"));
    auto screen = show(ui::makeController<UserProfileEditViewController>(session));
    ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(1, 0)));
    ASSERT_TRUE(drv.typeInAlert(0, "Refused"));
    ASSERT_TRUE(drv.tapAlertButton("OK"));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("Saving failed"); }, 20s));
    // One request exactly: a refused save is not tried again on its own.
    EXPECT_EQ(requestsOf("set_member_info"), 1u);
    // The refused name must appear neither in the server's record nor in the row on the screen.
    EXPECT_NE(bobLooksUpAnn()["member_nickname"], "Refused");
    EXPECT_NE(detailOfRow1(screen), "Refused");
}

TEST_F(ProfilePeer, PickedPictureIsUploadedAsA120PointSquare) {
    const std::string path = (std::filesystem::path(kit_->app().home()) / "wide.png").string();
    // Twice as wide as it is high, so a square upload proves that the picture was cropped or
    // squeezed, not sent as it was.
    kit::writeFile(path, kit::pngData(200, 100, 0xFF22AA66));
    auto screen = show(ui::makeController<UserProfileEditViewController>(session));
    ASSERT_TRUE(drv.selectRow(screen->tableView(), ui::NSIndexPath::indexPathForRow(0, 0)));
    ASSERT_TRUE(drv.tap("Choose from photos"));
    drv.settle();
    ASSERT_TRUE(drv.imagePicker().pickImage(path));
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows("Uploaded"); }, 20s));
    // Once the final hint is there, the progress text has to be gone.
    EXPECT_FALSE(drv.hud() && drv.hud()->text == "Uploading...");

    // The form carried a JPEG of 120 × 120.
    const std::string hex = lastForm("set_member_info")["useravatar"].get<std::string>();
    std::string bytes;
    // Holds the first digit of a pair; -1 means that the next digit starts a new byte.
    int high = -1;
    for (char c : hex) {
        // Anything that is not a hex digit, such as a space between groups, is skipped without
        // disturbing a half-read pair. The cast is needed because isxdigit is undefined for
        // negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            // The first digit is the upper half of the byte: "4a" gives 4 * 16 + 10 = 74.
            bytes += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    const auto sent = ui::UIImage::imageWithData(platform::Data(bytes.begin(), bytes.end()));
    ASSERT_TRUE(sent);
    // Measured in pixels and not in points, so the upload is 120 pixels a side whatever the scale
    // of the screen.
    EXPECT_EQ(sent->pixelWidth(), 120);
    EXPECT_EQ(sent->pixelHeight(), 120);

    // The member's record now names the stored picture, and the cache points at it.
    const Value seen = bobLooksUpAnn();
    // Checked first, because the text is read from this value below and a null would throw there.
    ASSERT_TRUE(seen["member_avatar"].is_string()) << seen.dump();
    const auto own = UserProfileManager::sharedInstance().getCurUserProfile();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->imageUrl,
              AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + seen["member_avatar"].get<std::string>());
    // Sending a picture must not alter the nickname: the server's record and the cache still agree
    // on it.
    EXPECT_EQ(seen["member_nickname"], own->nickname);
}

}  // namespace

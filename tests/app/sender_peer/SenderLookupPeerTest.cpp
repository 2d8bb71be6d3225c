// The sender look-up of message rows against the app-server peer: the first binding asks the
// server and fills the chat-user cache, later ones read the cache; query values travel
// percent-encoded and signed; a reply that comes after the row was bound to another message is
// stored but not shown.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "api/AppClients.h"
#include "app/chatkit/KitFixtures.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "peers/appserver/AppServer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/packages/ImageLoader.h"
#include "base/AppSettings.h"
#include "session/DatabaseManager.h"
#include "api/transport/DownloadManager.h"
#include "support/AppPeers.h"
#include "support/AppSettingsFile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ui;
using platform::Value;

constexpr const char* kMe = "13800138000";
constexpr const char* kBob = "13900139001";
constexpr const char* kNoNickname = "13700137002";
constexpr const char* kLate = "13600136003";

class SenderLookupPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The database template ships beside the program; the kit's bundle gets a copy.
        const auto templ = platform::Bundle::mainBundle()->pathForResource("MyDatabase", "sqlite");
        ASSERT_TRUE(templ);
        app_ = new kit::KitApp();
        // Signed requests carry the clock's second, which the server checks against its own.
        app_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        fs::copy_file(*templ, app_->bundlePath() + "/MyDatabase.sqlite");
        peers_ = new kqtest::AppPeers("sender-lookup", "1.0.0");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        server_ = &peers_->server();
        ASSERT_TRUE(server_->createMember(kMe, "secret99", kqtest::kTestStoreId, "Me"));
        ASSERT_TRUE(server_->createMember(kBob, "secret99", kqtest::kTestStoreId, "Bob"));
        ASSERT_TRUE(server_->setAvatar(kBob, "bob.png"));
        ASSERT_TRUE(server_->createMember(kNoNickname, "secret99", kqtest::kTestStoreId));
        ASSERT_TRUE(server_->createMember(kLate, "secret99", kqtest::kTestStoreId, "Late"));
        AppSettings::setFilePath(peers_->settingsPath());
        platform::UserDefaults::standardUserDefaults().setObject("username", Value(kMe));
        platform::UserDefaults::standardUserDefaults().setObject("doublestoreid", Value("77"));
        kit::KitApp::signIn(std::string(kMe) + kqtest::kTestStoreId);
    }
    static void TearDownTestSuite() {
        AppSettings::setFilePath("");
        delete peers_;
        delete app_;
    }
    void SetUp() override {
        server_->clearRequests();
        server_->clearFaults();
        // Every test starts with no cached chat users.
        for (const char* member : {kMe, kBob, kNoNickname, kLate})
            DatabaseManager::defaultManager()->deleteVelkUserInfoWithID(std::string(member));
    }
    void TearDown() override { server_->clearFaults(); }

    static std::shared_ptr<IMessageModel> received(const std::string& from) {
        auto m = VelkMessageModel::initWithMessage(kit::chatManager(), kit::message(kit::textBody("hi"), from));
        m->setIsSender(false);
        return m;
    }
    static std::shared_ptr<VelkBaseMessageCell> cellFor(const std::shared_ptr<IMessageModel>& m) {
        auto cell = VelkBaseMessageCell::initWithStyle(UITableViewCellStyleDefault,
                                                       VelkMessageCell::cellIdentifierWithModel(m), m);
        cell->setChatManager(kit::chatManager());
        cell->setMemberClient(kit::session()->clients().member);
        cell->setModel(m);
        return cell;
    }
    static std::vector<QQCallHistoryModel> cached(const std::string& member) {
        return DatabaseManager::defaultManager()->selectVelkUserInfoWithID(member);
    }
    static Value lookups() {
        Value out = Value::array();
        for (const auto& r : server_->requests())
            if (r["op"] == "get_member_infopro") out.push_back(r);
        return out;
    }
    static std::string avatarOf(const std::string& file) {
        return AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + file;
    }

    static kit::KitApp* app_;
    static kqtest::AppPeers* peers_;
    static peers::AppServer* server_;
};

kit::KitApp* SenderLookupPeer::app_ = nullptr;
kqtest::AppPeers* SenderLookupPeer::peers_ = nullptr;
peers::AppServer* SenderLookupPeer::server_ = nullptr;

TEST_F(SenderLookupPeer, FirstBindingAsksTheServerLaterOnesReadTheCache) {
    const std::string from = std::string(kBob) + kqtest::kTestStoreId;
    auto first = cellFor(received(from));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return first->nameLabel->text() == "Bob"; }, 30s));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !cached(kBob).empty(); }, 10s));
    const auto row = cached(kBob).back();
    EXPECT_EQ(row.name, "Bob");
    EXPECT_EQ(row.userIcon, avatarOf("bob.png"));
    EXPECT_EQ(row.userId, kBob);

    Value asked = lookups();
    ASSERT_EQ(asked.size(), 1u) << asked.dump();
    EXPECT_EQ(asked[0]["method"], "GET");
    EXPECT_EQ(asked[0]["entry"], "phoneapi/index.php");
    EXPECT_EQ(asked[0]["act"], "socializing_setting");
    const Value& q = asked[0]["query"];
    EXPECT_EQ(q["member_name_by"], kBob);  // cut to 11 characters
    EXPECT_EQ(q["member_name"], kMe);
    EXPECT_EQ(q["store_id"], kqtest::kTestStoreId);
    EXPECT_EQ(q["tag"], "member");
    EXPECT_EQ(q["encrypt"].get<std::string>().size(), 32u);

    // A second row of that sender: from the cache, nothing asked.
    auto model = received(from);
    auto second = cellFor(model);
    EXPECT_EQ(second->nameLabel->text(), "Bob");
    EXPECT_EQ(model->nickname(), "Bob");
    EXPECT_EQ(ImageLoader::imageURL(second->avatarView), avatarOf("bob.png"));
    EXPECT_EQ(lookups().size(), 1u);

    // A remark shows in place of the name; the model keeps the name.
    DatabaseManager::defaultManager()->updateVelkUserInfoWithID(kBob, std::nullopt, std::nullopt, "Bobby");
    auto third = received(from);
    EXPECT_EQ(cellFor(third)->nameLabel->text(), "Bobby");
    EXPECT_EQ(third->nickname(), "Bob");
}

TEST_F(SenderLookupPeer, UnknownOrNamelessSendersAreAskedAgainAndNothingIsStored) {
    for (const std::string& from : {std::string(kNoNickname) + "8", std::string("15500000000")}) {
        for (int binding = 1; binding <= 2; ++binding) {
            auto cell = cellFor(received(from));
            ASSERT_TRUE(platform::RunLoop::main().runUntil(
                [&] { return lookups().size() == static_cast<size_t>(binding); }, 30s));
            // Let the reply come back before looking at the cache.
            std::optional<DownloadReply> ping;
            DownloadManager::get(AppSettings::current()->serverRoot() + "phoneapi/index.php?act=x&op=y",
                                 [&](const DownloadReply& r) { ping = r; });
            ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return ping.has_value(); }, 30s));
            EXPECT_TRUE(cached(VelkBaseMessageCell::memberNameOf(from)).empty()) << from;
        }
        server_->clearRequests();
    }
}

TEST_F(SenderLookupPeer, QueryValuesArePercentEncodedAndSigned) {
    // A sender name with the query's own separators and non-ASCII text stays one value.
    const std::string from = "a&b=c d%中#?x+yz";
    auto cell = cellFor(received(from));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return lookups().size() == 1u; }, 30s));
    const Value q = lookups()[0]["query"];
    EXPECT_EQ(q["member_name_by"], VelkBaseMessageCell::memberNameOf(from));
    std::vector<std::string> keys;
    for (const auto& [k, v] : q.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"act", "op", "store_id", "member_name", "tag", "member_name_by", "sign",
                                              "encrypt"}));

    // The server refuses an unsigned look-up and one whose values were changed after signing.
    std::optional<DownloadReply> reply;
    const std::string unsignedAddress = DownloadManager::addressOf(
        "phoneapi/index.php", "socializing_setting", "get_member_infopro",
        Value{{"store_id", "8"}, {"member_name", kMe}, {"tag", "member"}, {"member_name_by", kBob}});
    DownloadManager::get(unsignedAddress, [&](const DownloadReply& r) { reply = r; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return reply.has_value(); }, 30s));
    EXPECT_EQ(platform::parseJSON(reply->text.value_or("")).value_or(Value())["result"], "fail");
    reply.reset();
    std::string forged = VelkBaseMessageCell::memberInfoAddress("8", kMe, kBob);
    forged.replace(forged.find(kBob), 11, kNoNickname);
    DownloadManager::get(forged, [&](const DownloadReply& r) { reply = r; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return reply.has_value(); }, 30s));
    EXPECT_EQ(platform::parseJSON(reply->text.value_or("")).value_or(Value())["result"], "fail");
}

TEST_F(SenderLookupPeer, ALateReplyIsStoredButNotShownOnARowNowBoundElsewhere) {
    const std::string late = kLate;
    // Replies are handled on the main queue: the row is reused for a cached sender before the
    // loop runs again, so the answer comes after the rebinding.
    auto asking = received(late + "8");
    auto cell = cellFor(asking);
    const std::string from = std::string(kBob) + "8";
    QQCallHistoryModel bob;
    bob.name = "Bob";
    bob.userIcon = avatarOf("bob.png");
    bob.userId = kBob;
    DatabaseManager::defaultManager()->insertVelkUserInfoWithModel(bob);
    cell->setModel(received(from));
    const std::string shown = cell->nameLabel->text();
    EXPECT_NE(shown, "Late");
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !cached(late).empty(); }, 30s));
    EXPECT_EQ(lookups().size(), 1u);
    EXPECT_EQ(cached(late).back().name, "Late");
    EXPECT_EQ(cell->nameLabel->text(), shown);
}

TEST_F(SenderLookupPeer, OwnRowsAskWithTheMembersOwnStoreThenUseTheCachedOwnRow) {
    ASSERT_TRUE(server_->setAvatar(kMe, "me.png"));
    auto sent = [] {
        auto m = VelkMessageModel::initWithMessage(kit::chatManager(), kit::message(kit::textBody("hi"), std::string(kMe) + "8"));
        m->setIsSender(true);
        return m;
    };
    auto first = cellFor(sent());
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !cached(kMe).empty(); }, 30s));
    const Value asked = lookups();
    ASSERT_EQ(asked.size(), 1u) << asked.dump();
    EXPECT_EQ(asked[0]["query"]["store_id"], "77");  // the member's own store, not the build's
    EXPECT_EQ(asked[0]["query"]["member_name_by"], kMe);
    EXPECT_EQ(first->nameLabel->text(), "Me");

    // Cached now: the own look-up shows the cached name and loads the cached avatar.
    EXPECT_EQ(cached(kMe).back().userIcon, avatarOf("me.png"));
    auto second = cellFor(sent());
    EXPECT_EQ(second->nameLabel->text(), "Me");
    EXPECT_EQ(ImageLoader::imageURL(second->avatarView), avatarOf("me.png"));
    EXPECT_EQ(lookups().size(), 1u);
}

TEST(SenderLookupNames, MemberNamesAndAvatarAddresses) {
    EXPECT_EQ(VelkBaseMessageCell::memberNameOf("139001390018"), "13900139001");
    EXPECT_EQ(VelkBaseMessageCell::memberNameOf("1390"), "1390");
    EXPECT_EQ(VelkBaseMessageCell::memberNameOf("中中中中中中中中中中中中"), "中中中中中中中中中中中");
    for (const Value& bad : {Value("../x.png"), Value("a/b.png"), Value(""), Value(".."), Value("a\\b"),
                             Value(std::string(300, 'a')), Value(), Value(12)})
        EXPECT_EQ(VelkBaseMessageCell::avatarAddressOf(bad), "") << bad.dump();
}

}  // namespace

// Blocking a member on the "更多" screen also stops that member's messages at the messaging
// service (the chat engine's blocked list), and unblocking lets them through again: Ann is
// this app signed in, Bob a plain client of the service.
#include "MemberCornerFixture.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"
#include "accounts/AccountMaterialViewController.h"
#include "accounts/MoreViewController.h"
#include "platform/ui/UISwitch.h"
#include "support/PeerClient.h"
#include "support/XMPPDelegateRecorder.h"

namespace metest {
namespace {

class BlacklistMessagingPeer : public MemberCornerPeer {
protected:
    static std::string node(const std::string& phone) {
        return std::string(kqtest::kTestMessagingAppKey) + "_" + messagingName(phone);
    }
    // A chat from Bob to Ann: "bounced" when the service turned it back as blocked,
    // "delivered" when Ann's session received it.
    std::string send(kqtest::PeerClient& from, const std::string& id) {
        auto message = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString(node(kAnn) + "@" + messaging().domain()));
        message->addAttributeWithName("id", id);
        message->addChild(XMPPElement::elementWithNameStringValue("body", "hello " + id));
        from.stream->sendElement(message);
        auto answer = from.waitForMessage([&](const XMPPMessage& m) {
            auto received = m.elementForName("received", "urn:xmpp:receipts");
            return received && received->stringValue() == id;
        });
        if (!answer) return "unanswered";
        const std::string serverId =
            answer->elementForName("received", "urn:xmpp:receipts")->attributeStringValueForName("mid").value_or("");
        std::string outcome;
        drv.waitUntil([&] {
            {
                std::lock_guard lock(from.mutex);
                for (const auto& m : from.messages)
                    if (m->elementID() == serverId && m->type() == "error") outcome = "bounced";
            }
            for (const auto& m : received->messages())
                if (m->rawMessage().find("hello " + id) != std::string::npos) outcome = "delivered";
            return !outcome.empty();
        }, std::chrono::seconds(30));
        return outcome;
    }
    void TearDown() override {
        XMPPManager::sharedInstance()->removeDelegate(received.get());
        MemberCornerPeer::TearDown();
    }
    std::shared_ptr<kqtest::XMPPDelegateRecorder> received = std::make_shared<kqtest::XMPPDelegateRecorder>();
    // Opens `name`'s profile page, its "更多设置" screen, and flips the blacklist switch there.
    void toggleBlockOnProfile(const std::string& name, std::shared_ptr<AccountMaterialViewController>& page) {
        drv.setRoot(ui::UINavigationController::initWithRootViewController(ui::makeController<ui::UIViewController>()));
        page = AccountMaterialViewController::initWithUserName(session(), name, "Other");
        drv.root<ui::UINavigationController>()->pushViewController(page, false);
        ASSERT_TRUE(drv.waitUntil([&] { return page->model.has_value(); }));
        drv.settle();
        ASSERT_TRUE(drv.tap("selfBGI"));
        drv.settle();
        ASSERT_TRUE(drv.top<MoreViewController>());
        ASSERT_TRUE(drv.toggle("blackSwitch"));
    }
    bool blocked(const std::string& name) {
        const auto list = TessaVo::sharedInstance()->chatManager()->blockedList();
        return list && std::find(list->begin(), list->end(), name) != list->end();
    }
};

TEST_F(BlacklistMessagingPeer, BlockStopsTheMembersMessagesAndUnblockLetsThemThrough) {
    ASSERT_TRUE(signInMessaging(kAnn));
    XMPPManager::sharedInstance()->addDelegate(received, received->queue);
    auto bob = kqtest::PeerClient::signIn(messaging(), node(kBob), kPassword, "phone");
    ASSERT_TRUE(bob);
    EXPECT_EQ(send(*bob, "before"), "delivered");

    std::shared_ptr<AccountMaterialViewController> page;
    ASSERT_NO_FATAL_FAILURE(toggleBlockOnProfile(messagingName(kBob), page));
    ASSERT_TRUE(drv.waitUntil([&] { return blocked(messagingName(kBob)); }, std::chrono::seconds(30)));
    EXPECT_EQ(server().memberRecord(kAnn)["blacklist"], Value::array({kBob}));
    ASSERT_TRUE(drv.waitUntil([&] {
        auto privacy = XMPPManager::sharedInstance()->xmppPrivacy();
        return privacy && privacy->defaultListName() == XMPPManager::kBlockedListName;
    }));
    EXPECT_EQ(send(*bob, "while-blocked"), "bounced");

    ASSERT_TRUE(drv.waitUntil([&] { return drv.top<AccountMaterialViewController>() == page && page->model->blacklist == std::optional<std::string>("1"); }));
    drv.settle();
    ASSERT_TRUE(drv.tap("selfBGI"));
    drv.settle();
    ASSERT_TRUE(drv.toggle("blackSwitch"));
    ASSERT_TRUE(drv.waitUntil([&] { return !blocked(messagingName(kBob)); }, std::chrono::seconds(30)));
    EXPECT_EQ(send(*bob, "after"), "delivered");
}

// On the platform's main-store build members chat under the bare number, but the owner of
// another store under the number and their own store's id: blocking that owner blocks the
// name they chat under.
TEST_F(BlacklistMessagingPeer, BlockingAnOwnerOfAnotherStoreBlocksTheirOwnMessagingName) {
    static constexpr const char* kCarol = "13700137003";
    static constexpr const char* kCarolStore = "77";
    if (server().member(kCarol).is_null())
        ASSERT_TRUE(server().createMember(kCarol, kPassword, kCarolStore, "Carol", true));
    const std::string settings = app.home() + "/main-store.plist";
    Value values = kqtest::testAppSettings(server().serverRoot());
    values["mainStoreId"] = kqtest::kTestStoreId;
    ASSERT_TRUE(kqtest::writeAppSettings(settings, values));
    AppSettings::setFilePath(settings);
    ASSERT_TRUE(signInMessaging(kAnn));
    const std::string carol = std::string(kCarol) + kCarolStore;

    std::shared_ptr<AccountMaterialViewController> page;
    ASSERT_NO_FATAL_FAILURE(toggleBlockOnProfile(carol, page));
    ASSERT_TRUE(drv.waitUntil([&] { return blocked(carol); }, std::chrono::seconds(30)));
    EXPECT_FALSE(blocked(kCarol)) << "the bare number is another member of the main store";

    // Off again, for the app server's list the other cases read.
    ASSERT_TRUE(drv.waitUntil([&] {
        return drv.top<AccountMaterialViewController>() == page && page->model->blacklist == std::optional<std::string>("1");
    }));
    drv.settle();
    ASSERT_TRUE(drv.tap("selfBGI"));
    drv.settle();
    ASSERT_TRUE(drv.toggle("blackSwitch"));
    ASSERT_TRUE(drv.waitUntil([&] { return !blocked(carol); }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace metest

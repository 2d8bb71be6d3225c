// The registration screen driven as a member would against the app server: the inviter field
// from is_invit, the form checks with their texts, a registration that then signs in through
// the sign-in screen, and the server's refusals.
#include <gtest/gtest.h>

#include "AccountsPeerFixture.h"
#include "accounts/LoginViewController.h"
#include "accounts/RegistViewController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITextField.h"
#include "support/PngPixels.h"
#include "support/PngReference.h"

namespace {

using kqtest::AccountsPeer;
using platform::Value;
using namespace std::chrono_literals;

class Registration : public AccountsPeer {
protected:
    // The sign-in screen, then the registration screen pushed over it by its button, with
    // the inviter answer in.
    std::shared_ptr<RegistViewController> openRegistration() {
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
        login = drv.top<LoginViewController>();
        EXPECT_TRUE(login);
        if (!login || !drv.tap("registeBtn")) return nullptr;
        drv.settle();
        auto regist = drv.top<RegistViewController>();
        EXPECT_TRUE(regist) << drv.dumpTree();
        if (!regist) return nullptr;
        // The inviter answer sets the field up (the scene's own placeholder until then).
        EXPECT_TRUE(drv.waitUntil([&] { return regist->invitePeople->placeholder() != "邀请人手机号"; }, 30s));
        return regist;
    }

    void fill(const std::shared_ptr<RegistViewController>& regist, const std::string& phone, const std::string& pw,
              const std::string& pw2, const std::string& inviter) {
        for (const auto& f : {regist->userName, regist->passWord, regist->passWordToo, regist->invitePeople})
            f->setText("");
        if (!phone.empty()) ASSERT_TRUE(drv.type("userName", phone));
        if (!pw.empty()) ASSERT_TRUE(drv.type("passWord", pw));
        if (!pw2.empty()) ASSERT_TRUE(drv.type("passWordToo", pw2));
        if (!inviter.empty()) ASSERT_TRUE(drv.type("invitePeople", inviter));
        // The member touches the screen outside the fields: the keyboard goes down.
        regist->touchesBegan({}, nullptr);
    }

    std::shared_ptr<LoginViewController> login;
};

TEST_F(Registration, RegisteredMemberSignsInThroughTheSignInScreen) {
    auto regist = openRegistration();
    ASSERT_TRUE(regist);
    EXPECT_EQ(routes(), std::vector<std::string>{"login/is_invit"});
    EXPECT_EQ(server_->requests()[0]["query"]["storeid"], kqtest::kTestStoreId);
    EXPECT_EQ(regist->invitePeople->placeholder(), "请输入邀请人账号(选填)");
    EXPECT_TRUE(regist->invitePeople->isUserInteractionEnabled());
    ASSERT_TRUE(drv.snapshot("registration"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    EXPECT_GT(kqtest::readPngPixels(drv.snapshots().back()).nonUniformShare, 0.01);

    // The number as a person may type it: prefix, blanks, groups.
    ASSERT_TRUE(server_->createMember("13900139000", "inviter1", kqtest::kTestStoreId));
    fill(regist, "+86 139 0013 9001", "newpass1", "newpass1", "13900139000");
    EXPECT_TRUE(regist->registBtn->isEnabled());
    server_->clearRequests();
    ASSERT_TRUE(drv.tap("registBtn"));
    EXPECT_EQ(drv.hud().value_or(ui::test::TimedText{}).text, "正在注册...");
    ASSERT_TRUE(drv.waitUntil([&] { return toastShown("注册成功"); }, 30s)) << drv.dumpTree();
    drv.settle();
    EXPECT_FALSE(drv.hud());
    EXPECT_TRUE(drv.top<LoginViewController>() == login);
    ASSERT_EQ(routes(), std::vector<std::string>{"login/register"});
    const Value form = server_->requests()[0]["form"];
    // The filtered 11 digits go, not the text as typed.
    EXPECT_EQ(form["username"], "13900139001");
    // The server's log keeps no password; the sign-in below shows the one typed arrived.
    EXPECT_EQ(form["password"], "(hidden)");
    EXPECT_EQ(form["password_confirm"], "(hidden)");
    EXPECT_EQ(form["invitername"], "13900139000");
    EXPECT_EQ(form["storeid"], kqtest::kTestStoreId);
    EXPECT_TRUE(form.contains("sign") && form.contains("encrypt"));
    EXPECT_EQ(server_->member("13900139001")["inviter"], "13900139000");
    clearToasts();

    // The new account signs in: app server, then the messaging service.
    login->userName->setText("");
    login->passWord->setText("");
    ASSERT_TRUE(drv.type("userName", "13900139001"));
    ASSERT_TRUE(drv.type("passWord", "newpass1"));
    ASSERT_TRUE(drv.tap("loginBtn"));
    ASSERT_TRUE(drv.waitUntil([&] { return showsMain(); }, 60s)) << drv.dumpTree();
    EXPECT_TRUE(TessaVo::sharedInstance()->chatManager()->isLoggedIn());
}

TEST_F(Registration, FormChecksShowTheirToastAndSendNothing) {
    auto regist = openRegistration();
    ASSERT_TRUE(regist);
    struct Case {
        const char* phone;
        const char* pw;
        const char* pw2;
        const char* inviter;
        const char* toast;
    } cases[] = {
        {"", "", "", "", "请输入手机号码"},
        {"+86", "abcdef", "abcdef", "", "请输入手机号码"},
        {"1380013800a", "abcdef", "abcdef", "", "请输入有效的手机号"},  // the letter is filtered away
        {"1380013800", "abcdef", "abcdef", "", "请输入有效的手机号"},
        {"13800138001", "", "", "", "请输入密码"},
        {"13800138001", "abcdef", "", "", "请再输入密码"},
        {"13800138001", "abcdef", "abcdeg", "", "两次密码输入不一致"},
        {"13800138001", "abc", "abc", "", "密码至少为6位"},  // the sign-in's minimum
        {"13800138001", "abcdef", "abcdef", "1390013900", "请输入正确推荐人手机号"},
    };
    server_->clearRequests();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phone) + "/" + c.pw + "/" + c.pw2 + "/" + c.inviter);
        fill(regist, c.phone, c.pw, c.pw2, c.inviter);
        // The button is enabled exactly while phone, password and confirmation hold text.
        regist->registBtn->setEnabled(true);
        ASSERT_TRUE(drv.tap("registBtn"));
        EXPECT_EQ(toastTexts(), std::vector<std::string>{c.toast});
        if (!drv.toasts().empty()) EXPECT_DOUBLE_EQ(drv.toasts()[0].remaining, 2);
        EXPECT_FALSE(drv.hud());
        clearToasts();
    }
    EXPECT_TRUE(server_->requests().empty());

    fill(regist, "1", "x", "", "");
    EXPECT_FALSE(regist->registBtn->isEnabled());
    ASSERT_TRUE(drv.type("passWordToo", "x"));
    EXPECT_TRUE(regist->registBtn->isEnabled());
    ASSERT_TRUE(drv.type("invitePeople", "1"));
    EXPECT_TRUE(regist->registBtn->isEnabled());
}

TEST_F(Registration, ServerRefusalsShowItsTextAndKeepTheScreen) {
    ASSERT_TRUE(server_->createMember("13700137001", "taken123", kqtest::kTestStoreId));
    auto regist = openRegistration();
    ASSERT_TRUE(regist);
    struct Case {
        const char* phone;
        const char* inviter;
        const char* toast;
    } cases[] = {
        {"13700137001", "", "该手机号已注册"},
        {"13700137002", "13100131000", "推荐人不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        fill(regist, c.phone, "abcdef1", "abcdef1", c.inviter);
        ASSERT_TRUE(drv.tap("registBtn"));
        ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }, 30s));
        EXPECT_EQ(toastTexts(), std::vector<std::string>{c.toast});
        EXPECT_TRUE(drv.top<RegistViewController>() == regist);
        EXPECT_EQ(regist->userName->text(), c.phone);
        clearToasts();
    }
    EXPECT_TRUE(server_->member("13700137002").is_null());

    // No answer at all: the indicator goes and the network hint shows.
    ASSERT_TRUE(server_->setFault("login", "register", "notJSON"));
    fill(regist, "13700137003", "abcdef1", "abcdef1", "");
    ASSERT_TRUE(drv.tap("registBtn"));
    ASSERT_TRUE(drv.waitUntil([&] { return !drv.hud(); }, 30s));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"请检查网络"});
}

TEST_F(Registration, AStoreWithoutInvitersClosesTheInviterField) {
    ASSERT_TRUE(server_->setInvitation(kqtest::kTestStoreId, false, "本店暂不支持邀请人"));
    auto regist = openRegistration();
    ASSERT_TRUE(server_->setInvitation(kqtest::kTestStoreId, true));
    ASSERT_TRUE(regist);
    EXPECT_EQ(regist->invitePeople->placeholder(), "本店暂不支持邀请人");
    EXPECT_FALSE(regist->invitePeople->isUserInteractionEnabled());
    EXPECT_EQ(regist->invitePeople->text(), "");
}

}  // namespace

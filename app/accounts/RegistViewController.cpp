#include "accounts/RegistViewController.h"

#include "platform/foundation/UTF16.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "base/AppSettings.h"
#include "base/ChechNetStatus.h"
#include "api/transport/DownloadManager.h"
#include "base/NSString+AdditionToPinyin.h"
#include "api/transport/RequestManager.h"
#include "base/UIColor+Extension.h"
#include "base/UIImage+UIImageScale.h"

using platform::Value;

namespace {

std::string registTextOf(const Value& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

std::string registErrorTextOf(const Value& reply) {
    return reply.is_object() && reply.contains("datas") ? registTextOf(reply["datas"], "errorText") : std::string();
}

void registSetShadow(const std::shared_ptr<ui::UIView>& view) {
    auto& layer = *view->layer();
    layer.shadowOpacity = 0.5;
    layer.shadowColor = ui::UIColor::blackColor();
    layer.shadowOffset = ui::CGSize{0.5, 0.5};
}

}  // namespace

RegistViewController::~RegistViewController() {
    if (textObserver_) platform::NotificationCenter::defaultCenter().removeObserver(textObserver_);
}

void RegistViewController::viewDidLoad() {
    STLVideoViewController::viewDidLoad();
    configurationChild();
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(ui::UIColor::blackColor());
    std::weak_ptr<RegistViewController> weak = selfAs<RegistViewController>();
    textObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ui::UITextFieldTextDidChangeNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->textFieldDidChange();
        });
}

void RegistViewController::configurationChild() {
    const auto field = [](const std::shared_ptr<ui::UITextField>& f, const char* image) {
        if (!f) return;
        auto icon = ui::UIImageView::initWithImage(ui::UIImage::imageNamed(image));
        icon->setFrame(ui::CGRectMake(0, 0, 40, 40));
        icon->setContentMode(ui::UIViewContentModeCenter);
        f->setLeftView(icon);
        f->setLeftViewMode(ui::UITextFieldViewModeAlways);
        registSetShadow(f);
    };
    field(userName, "ic_accountnumber-");
    field(passWord, "ic_password");
    field(passWordToo, "ic_password");
    field(invitePeople, "ic_inviter");
    for (const auto& line : {userLineView, pwdLineView, pwdTooLineView, inviteLineView})
        if (line) line->setBackgroundColor(colorWithHexString("#c9c6c6", 1));
    if (registBtn) {
        registBtn->setBackgroundImage(imageWithUIColor(colorWithHexString("#7fd7d4", 1)), ui::UIControlStateNormal);
        registBtn->setBackgroundImage(imageWithUIColor(colorWithHexString("#47c5c1", 1)),
                                      ui::UIControlStateHighlighted);
        registBtn->layer()->cornerRadius = 5;
        registBtn->layer()->masksToBounds = true;
    }
    if (backImageView) {
        auto back = ui::UIImage::imageNamed("bg_login");
        const auto size = back->size();
        backImageView->setImage(back->resizableImageWithCapInsets(
            ui::UIEdgeInsets{size.height / 2, size.width / 2, size.height / 2, size.width / 2}));
    }
}

void RegistViewController::textFieldDidChange() {
    if (registBtn)
        registBtn->setEnabled(!userName->text().empty() && !passWord->text().empty() && !passWordToo->text().empty());
}

void RegistViewController::viewWillAppear(bool animated) {
    STLVideoViewController::viewWillAppear(animated);
    const auto address = DownloadManager::addressOf(DownloadManager::kMainEntryPoint, "login", "is_invit",
                                                     Value{{"storeid", AppSettings::current()->storeId()}});
    std::weak_ptr<RegistViewController> weak = selfAs<RegistViewController>();
    DownloadManager::get(address, [weak](const DownloadReply& reply) {
        if (reply.failed()) return;  // a transport failure is ignored
        const auto parsed = RequestManager::parsedReply(reply.text);
        auto self = weak.lock();
        if (self && parsed && parsed->is_object()) self->dealInfomationWithDictionary(*parsed);
    });
}

void RegistViewController::dealInfomationWithDictionary(const Value& reply) {
    if (!invitePeople) return;
    if (registTextOf(reply, "result") == "fail") {
        invitePeople->setUserInteractionEnabled(false);
        invitePeople->setPlaceholder(registErrorTextOf(reply));
    } else {
        invitePeople->setUserInteractionEnabled(true);
        invitePeople->setPlaceholder(kInviterPlaceholder);
    }
}

void RegistViewController::viewWillDisappear(bool animated) {
    STLVideoViewController::viewWillDisappear(animated);
    view()->endEditing(true);
}

void RegistViewController::touchesBegan(const ui::UITouchSet&, const std::shared_ptr<ui::UIEvent>&) {
    view()->endEditing(true);
}

void RegistViewController::showToast(const std::string& text) {
    if (auto window = view()->window()) ui::makeToast(window, text, kToastSeconds, ui::ToastPosition::Center);
}

std::string RegistViewController::formProblem(const std::string& phone, const std::string& password,
                                              const std::string& passwordToo, const std::string& inviter) {
    // Lengths count UTF-16 units, as the phone does.
    const std::string filtered = QQFilterPhoneNumber(phone);
    const auto inviterLength = platform::utf16Length(inviter);
    if (filtered.empty()) return "请输入手机号码";
    if (platform::utf16Length(filtered) != 11) return "请输入有效的手机号";
    if (password.empty()) return "请输入密码";
    if (passwordToo.empty()) return "请再输入密码";
    if (password != passwordToo) return "两次密码输入不一致";
    // The sign-in's minimum, so that the account can sign in.
    if (platform::utf16Length(password) <= 5) return "密码至少为6位";
    if (inviterLength != 0 && inviterLength != 11) return "请输入正确推荐人手机号";
    return {};
}

void RegistViewController::registeClink() {
    const std::string problem =
        formProblem(userName->text(), passWord->text(), passWordToo->text(), invitePeople->text());
    if (!problem.empty()) {
        showToast(problem);
        return;
    }
    if (auto window = view()->window()) {
        hud_ = ui::ProgressHUD::initWithView(window);
        hud_->setRemoveFromSuperViewOnHide(true);
        hud_->setLabelText("正在注册...");
        window->addSubview(hud_);
        hud_->show(true);
    }
    if (ChechNetStatus::checkDreviceNetStatus() == 0) ui::UIAlertView::initWithTitle("请检查网络", "", nullptr, "确定")->show();
    std::weak_ptr<RegistViewController> weak = selfAs<RegistViewController>();
    RequestManager::shareInstance()->registerUser(QQFilterPhoneNumber(userName->text()), passWord->text(),
                                                  invitePeople->text(), "", [weak](const std::optional<Value>& reply) {
                                                      if (auto self = weak.lock()) self->registered(reply);
                                                  });
}

void RegistViewController::registered(const std::optional<Value>& reply) {
    if (hud_) hud_->hide(true);
    if (!reply) {
        showToast("请检查网络");
        return;
    }
    if (registTextOf(*reply, "result") == "fail") {
        showToast(registErrorTextOf(*reply));
        return;
    }
    showToast("注册成功");
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

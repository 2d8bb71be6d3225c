#include "accounts/MemberCornerSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "base/AppSettings.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"

using platform::Value;

namespace membercorner {

namespace {


DownloadManager::Completion toDownload(Completion completion) {
    return [completion = std::move(completion)](const DownloadReply& r) {
        Reply reply;
        reply.failed = r.failed();
        if (!reply.failed && r.text) {
            reply.text = r.text;
            reply.json = platform::parseJSON(*r.text);
        }
        completion(reply);
    };
}

}  // namespace

void get(const std::string& entry, const std::string& act, const std::string& op, const Value& query,
         Completion completion) {
    // Signed over every field it asks with, as the server checks.
    Value signedQuery = query;
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(query);
    signedQuery["sign"] = signature.value("sign", "");
    signedQuery["encrypt"] = signature.value("encrypt", "");
    DownloadManager::get(DownloadManager::addressOf(entry, act, op, signedQuery), toDownload(std::move(completion)));
}

void post(const std::string& entry, const std::string& act, const std::string& op, const Value& form,
          Completion completion) {
    DownloadManager::post(DownloadManager::addressOf(entry, act, op), DownloadManager::formBody(form),
                          toDownload(std::move(completion)));
}

std::optional<std::string> text(const Value& object, const std::string& key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

std::string result(const Reply& reply) {
    return reply.json ? text(*reply.json, "result").value_or("") : std::string();
}

Value datas(const Reply& reply) {
    if (!reply.json || !reply.json->is_object() || !reply.json->contains("datas")) return Value();
    return (*reply.json)["datas"];
}

std::string errorText(const Reply& reply) { return text(datas(reply), "errorText").value_or(""); }

std::string defaultText(const std::string& key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

std::string avatarURL(const std::string& name) {
    return AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + name;
}

std::string wallURL(const std::string& name) {
    return AppSettings::current()->serverRoot() + "data/upload/mobile/userbgwall/" + name;
}

std::string bracketedHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    out.reserve(bytes.size() * 9 / 4 + 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += '>';
    return out;
}

std::shared_ptr<ui::ProgressHUD> textHint(const std::shared_ptr<ui::UIView>& view, const std::string& text,
                                          double secs) {
    if (!view) return nullptr;
    auto hud = ui::ProgressHUD::showHUDAddedTo(view, true);
    hud->setMode(ui::ProgressHUDMode::Text);
    hud->setLabelText(text);
    hud->setMargin(10);
    hud->setYOffset(150);
    hud->setUserInteractionEnabled(false);  // touches pass through a hint
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(true, secs);
    return hud;
}

std::shared_ptr<ui::ProgressHUD> imageHint(const std::shared_ptr<ui::UIView>& view, const std::string& text,
                                           const std::string& image, double secs) {
    if (!view) return nullptr;
    auto hud = ui::ProgressHUD::initWithView(view);
    view->addSubview(hud);
    hud->setCustomView(ui::UIImageView::initWithImage(ui::UIImage::imageNamed(image)));
    hud->setMode(ui::ProgressHUDMode::CustomView);
    hud->setLabelText(text);
    hud->setUserInteractionEnabled(false);  // touches pass through a hint
    hud->setRemoveFromSuperViewOnHide(true);
    hud->show(true);
    hud->hide(true, secs);
    return hud;
}

std::shared_ptr<ui::ProgressHUD> busy(const std::shared_ptr<ui::UIView>& view, const std::string& text) {
    if (!view) return nullptr;
    auto hud = ui::ProgressHUD::initWithView(view);
    view->addSubview(hud);
    hud->setLabelText(text);
    hud->setRemoveFromSuperViewOnHide(true);
    hud->show(true);
    return hud;
}

}  // namespace membercorner

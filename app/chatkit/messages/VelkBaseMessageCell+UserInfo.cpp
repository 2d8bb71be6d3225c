// The sender look-up of VelkBaseMessageCell: chat-user cache, then the member client's look-up.
#include <utility>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/packages/ImageLoader.h"
#include "base/AppSettings.h"
#include "session/DatabaseManager.h"

using namespace ui;

namespace {

// Joined between server root and file name without adding separators, so it ends in a slash and
// the root has to end in one too.
constexpr const char* kAvatarFolder = "data/upload/mobile/useravatar/";
// Counted in UTF-16 units: "abcdefghijklm" is cut to "abcdefghijk". The cut name is both the
// server's look-up name and the cache key.
constexpr std::size_t kMemberNameLength = 11;
// Bounds on what the server sends back: a display name and an avatar file name.
constexpr std::size_t kMaxNicknameBytes = 1024;
constexpr std::size_t kMaxAvatarNameBytes = 255;

std::string userDefault(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

// A null model, a model without a message and a message without a sender all give an empty string.
std::string fromOf(const VelkBaseMessageCell::Model& model) {
    const auto message = model ? model->message() : nullptr;
    return message ? message->from().value_or("") : "";
}

// The signed-in messaging user name, empty when signed out.
std::string messagingUsername(const std::shared_ptr<KQChatManager>& chat) {
    const auto info = chat ? chat->loginInfo() : std::nullopt;
    if (!info || !info->is_object()) return {};
    const auto it = info->find("username");
    return it != info->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The store id the server files the member under: the signed-in member's own for itself, else
// the build's.
std::string storeIdFor(const std::string& memberName) {
    // The empty check matters: a missing "username" default also reads as empty, and a nameless
    // sender would otherwise pass for the signed-in member.
    if (!memberName.empty() && memberName == userDefault("username")) return userDefault("doublestoreid");
    return AppSettings::current()->storeId();
}

using LookUp = api::Result<api::MemberProfile>;

// The reply's "datas" object whatever its result, else null.
const platform::Value* datasOf(const LookUp& reply) {
    // Points into the reply, so it must not be kept after the reply is gone.
    return reply.value.datas.is_object() ? &reply.value.datas : nullptr;
}

// Looks up `memberNameBy` through the member client, asked as the chat manager's signed-in
// user; the completion runs on the main queue, not when no reply came.
void sendMemberInfo(const std::shared_ptr<api::MemberClient>& member, const std::shared_ptr<KQChatManager>& chat,
                    const std::string& memberNameBy,
                    std::function<void(const LookUp&)> completion) {
    velk::lookup::requestMemberInfo(
        member, storeIdFor(memberNameBy), VelkBaseMessageCell::memberNameOf(messagingUsername(chat)), memberNameBy,
        [completion = std::move(completion)](const LookUp& reply, bool noBody) {
            if (!noBody) completion(reply);
        });
}

}  // namespace

std::string VelkBaseMessageCell::memberNameOf(const std::string& username) {
    return platform::utf16Prefix(username, kMemberNameLength);
}

std::string VelkBaseMessageCell::memberInfoAddress(const std::string& storeId, const std::string& memberName,
                                                   const std::string& memberNameBy) {
    return api::MemberClient::lookUpAddress(storeId, memberName, memberNameBy);
}

// Turns the server's file name into a full address, or an empty string when it is not a plain file
// name. "a.png" gives the root followed by "data/upload/mobile/useravatar/a.png"; "../a.png" gives
// nothing because of its slash. Callers pass a null value for a missing field, which ends at the
// first check.
std::string VelkBaseMessageCell::avatarAddressOf(const platform::Value& fileName) {
    if (!fileName.is_string()) return {};
    const auto& name = fileName.get_ref<const std::string&>();
    // Slashes and the dot names would lead to another folder, "?" and "#" would end the path, and
    // "%" would start an escape.
    if (name.empty() || name.size() > kMaxAvatarNameBytes || name == "." || name == ".." ||
        name.find_first_of("/\\?#%") != std::string::npos || !platform::isValidUTF8(name))
        return {};
    // Unsigned on purpose: the bytes of non-ASCII UTF-8 characters are 0x80 and above, and as
    // signed chars they would be negative and fail the control character test.
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return {};
    const std::string& root = AppSettings::current()->serverRoot();
    if (root.empty()) return {};
    return root + kAvatarFolder + name;
}

// Fills name and avatar from the cache when the sender has a row there, and asks the server
// otherwise. For the member's own messages the avatar step goes through requestOurServerForData,
// which may also replace the label.
void VelkBaseMessageCell::addSelfServerUserInfoWithModel(const Model& model) {
    if (!model) return;
    const std::string member = memberNameOf(fromOf(model));
    const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(member);
    if (rows.empty()) {
        requestOurServerForDataConversation(model);
        return;
    }
    const QQCallHistoryModel& row = rows.back();
    const std::string name = row.name.value_or("");
    // The remark is for the label alone; the model gets the user name. With name "Ann" and remark
    // "Boss" the label reads Boss and the nickname is Ann.
    nameLabel->setText(row.remark && !row.remark->empty() ? *row.remark : name);
    model->setNickname(name);
    if (model->isSender()) {
        requestOurServerForData(userDefault("username"));
    } else if (row.userIcon && !row.userIcon->empty()) {
        ImageLoader::setImageWithURL(avatarView, *row.userIcon, UIImage::imageNamed("user"), ImageLoaderRefreshCached);
    } else {
        avatarView->setImage(UIImage::imageNamed("user"));
    }
}

void VelkBaseMessageCell::requestOurServerForDataConversation(const Model& model) {
    const std::weak_ptr<VelkBaseMessageCell> weakSelf = selfAs<VelkBaseMessageCell>();
    const std::string from = fromOf(model);
    // The model is captured strongly, unlike the cell, because its message still supplies the
    // cache key after the cell is gone.
    sendMemberInfo(member_, chatManager(), memberNameOf(from), [weakSelf, model](const LookUp& reply) {
        if (const auto self = weakSelf.lock()) {
            self->dealDataWithObject(reply, model);
            return;
        }
        // The cell is gone: what the server said is still kept for the next row of this sender.
        const auto* datas = velk::lookup::okDatas(reply);
        if (!datas) return;
        const auto nickname = datas->find("member_nickname");
        if (nickname == datas->end() || !nickname->is_string() || nickname->get_ref<const std::string&>().size() >
                                                                       kMaxNicknameBytes)
            return;
        // A missing avatar field becomes a null value and so an empty icon; the name is still
        // saved.
        saveUserInfoInPlistWithUserNickName(*nickname, avatarAddressOf(datas->value("member_avatar", platform::Value())),
                                            fromOf(model));
    });
}

// Shows and caches the name from a successful reply. The avatar address is just cached here, so
// the picture is set when the row is next filled from the cache.
void VelkBaseMessageCell::dealDataWithObject(const api::Result<api::MemberProfile>& reply, const Model& model) {
    const auto* datas = velk::lookup::okDatas(reply);
    if (!datas) return;
    const auto nickname = datas->find("member_nickname");
    if (nickname == datas->end() || !nickname->is_string()) return;
    const auto& text = nickname->get_ref<const std::string&>();
    // An overlong or malformed name drops the whole reply, avatar included, and leaves label and
    // cache untouched.
    if (text.size() > kMaxNicknameBytes || !platform::isValidUTF8(text)) return;
    // A late reply: the row now shows another message, whose own look-up fills it.
    if (this->model() == model) nameLabel->setText(text);
    // Saved for a late reply as well: the key comes from the model that was asked about, not from
    // the one now shown.
    saveUserInfoInPlistWithUserNickName(text, avatarAddressOf(datas->value("member_avatar", platform::Value())),
                                        fromOf(model));
}

void VelkBaseMessageCell::saveUserInfoInPlistWithUserNickName(const std::string& nickname,
                                                              const std::string& userIcon,
                                                              const std::string& userId) {
    QQCallHistoryModel row;
    // Cut in the same way as the key in addSelfServerUserInfoWithModel, so that the next look-up
    // finds this row.
    row.userId = memberNameOf(userId);
    row.userIcon = userIcon;
    row.name = nickname;
    row.isStore = false;
    DatabaseManager::defaultManager()->insertVelkUserInfoWithModel(row);
}

// With a cached row this sets name and avatar and sends nothing. Without one it asks the server
// and sets the avatar alone; that reply neither changes the label nor is cached.
void VelkBaseMessageCell::requestOurServerForData(const std::string& username) {
    const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(username);
    if (!rows.empty()) {
        const QQCallHistoryModel& row = rows.back();
        nameLabel->setText(row.name.value_or(""));
        ImageLoader::setImageWithURL(avatarView, row.userIcon.value_or(""), UIImage::imageNamed("user"),
                                     ImageLoaderRefreshCached);
        return;
    }
    const std::weak_ptr<VelkBaseMessageCell> weakSelf = selfAs<VelkBaseMessageCell>();
    // Remembers what the cell showed when asking. If it has been reused for another message by the
    // time the reply comes, the pictures would be mixed up, so the reply is dropped.
    const Model asking = model();
    sendMemberInfo(member_, chatManager(), memberNameOf(username), [weakSelf, asking](const LookUp& reply) {
        const auto self = weakSelf.lock();
        if (!self || self->model() != asking) return;
        // Takes the data whatever the reply's result, unlike dealDataWithObject, which goes
        // through okDatas.
        const auto* datas = datasOf(reply);
        const std::string address = datas ? avatarAddressOf(datas->value("member_avatar", platform::Value())) : "";
        if (address.empty()) return;  // the placeholder stays
        ImageLoader::setImageWithURL(self->avatarView, address, UIImage::imageNamed("user"), ImageLoaderRefreshCached);
    });
}

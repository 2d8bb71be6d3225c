/*
 * Keeps the app's cache of chat profiles, keyed by messaging user name, and the signed-in member's
 * full record. Loads go to the member service, are checked against the name asked about and only
 * then stored, in memory and, if wanted, in the database. A profile edit runs as load, update,
 * load again, because the update carries the whole record. The constructor plugs the cache into
 * the chat kit's look-up, so views built on that look-up draw from it. A session must be set
 * before anything can be loaded.
 */
#include "chat/UserProfileManager.h"

#include <utility>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "base/AppSettings.h"
#include "chat/UIImage+UIImageExt.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/views/KQMemberProfile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIImage.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "session/QQCallHistoryModel.h"

namespace {

// A text field of a profile record; "" when missing, not text or a "no value" text.
std::string recordText(const platform::Value& record, const char* key) {
    if (!record.is_object()) return {};
    const auto value = velk::lookup::textField(record, key);
    return value && !UserProfileManager::isNoValue(*value) ? *value : std::string();
}

std::string failureWords(const std::string& serverWords) {
    return serverWords.empty() ? std::string("fail") : serverWords;
}

}  // namespace

UserProfileManager& UserProfileManager::sharedInstance() {
    // Never deleted, so the look-up closure and the reply handlers that capture this stay valid
    // until the process ends.
    static UserProfileManager* manager = new UserProfileManager();  // lives for the process
    return *manager;
}

UserProfileManager::UserProfileManager() {
    // An unknown name gives nullopt, not an empty profile, so the kit can tell the two apart. No
    // request is sent: only what is cached is answered.
    setMemberProfileLookup([this](const std::string& username) -> std::optional<KQMemberProfile> {
        const auto entity = getUserProfileByUsername(username);
        if (!entity) return std::nullopt;
        return KQMemberProfile{entity->nickname, entity->imageUrl};
    });
}

// Text made from a null reads as "(null)" or "<null>" on this platform; such words must not be
// taken for a name.
bool UserProfileManager::isNoValue(const std::string& text) {
    return text.empty() || text == "(null)" || text == "<null>";
}

void UserProfileManager::setSession(const std::shared_ptr<AppSession>& session) { session_ = session; }

// The session is held weakly: this returns null once its owners have let it go, so callers check
// the result before use.
std::shared_ptr<AppSession> UserProfileManager::session() const { return session_.lock(); }

std::string UserProfileManager::loginUsername() const {
    const auto s = session();
    return s ? velk::lookup::loginUsername(s->chatManager()) : std::string();
}

std::string UserProfileManager::storeIdFor(const std::string& ownMemberName) const {
    // The member signed in on this device is asked about under the store of the sign-in
    // ("doublestoreid"); anyone else under the build's store.
    if (!ownMemberName.empty() && ownMemberName == velk::lookup::userDefaultString("username"))
        return velk::lookup::userDefaultString("doublestoreid");
    return AppSettings::current()->storeId();
}

std::shared_ptr<UserProfileEntity> UserProfileManager::getUserProfileByUsername(const std::string& username) const {
    const auto it = users_.find(username);
    return it == users_.end() ? nullptr : it->second;
}

std::shared_ptr<UserProfileEntity> UserProfileManager::getCurUserProfile() const {
    const std::string own = loginUsername();
    return own.empty() ? nullptr : getUserProfileByUsername(own);
}

std::string UserProfileManager::getNickNameWithUsername(const std::string& username) const {
    const auto entity = getUserProfileByUsername(username);
    return entity && !isNoValue(entity->nickname) ? entity->nickname : username;
}

void UserProfileManager::savePFUserInMemory(const std::string& username, const platform::Value& record) {
    if (username.empty() || recordText(record, "member_name").empty()) return;
    auto entity = std::make_shared<UserProfileEntity>();
    entity->objectId = recordText(record, "member_id");
    entity->username = username;
    entity->nickname = recordText(record, "member_nickname");
    entity->imageUrl = VelkBaseMessageCell::avatarAddressOf(record.value("member_avatar", platform::Value()));
    // A fresh entity replaces the old one rather than changing it, so a pointer handed out earlier
    // keeps its old values.
    users_[username] = std::move(entity);
}

void UserProfileManager::savePFUserInDisk(const std::string& username, const platform::Value& record) {
    savePFUserInMemory(username, record);
    // The cached entry supplies the cleaned nickname and picture address, so the row and the cache
    // agree. Without an entry or a database nothing is written.
    const auto entity = getUserProfileByUsername(username);
    const auto s = session();
    if (!entity || !s || !s->database()) return;
    QQCallHistoryModel row;
    row.userId = VelkBaseMessageCell::memberNameOf(username);
    row.name = entity->nickname;
    row.userIcon = entity->imageUrl;
    row.isStore = velk::lookup::numericFlag(record.contains("is_store") ? std::optional(record["is_store"]) : std::nullopt);
    const std::string remark = recordText(record, "remarks");
    if (!remark.empty()) row.remark = remark;
    // A newer profile replaces the row kept before.
    s->database()->deleteVelkUserInfoWithID(row.userId);
    s->database()->insertVelkUserInfoWithModel(row);
}

void UserProfileManager::loadUserProfileInBackground(const std::vector<std::string>& usernames, bool saveToLocal,
                                                     Completion completion) {
    // The completion is shared by the reply handlers and runs at most once: it is moved out and
    // cleared before the call, so a second finish, even from within it, does nothing.
    auto done = std::make_shared<Completion>(std::move(completion));
    auto finish = [done](bool ok, const std::optional<std::string>& error) {
        if (!*done) return;
        auto call = std::move(*done);
        *done = nullptr;
        call(ok, error);
    };
    const auto s = session();
    const std::string own = VelkBaseMessageCell::memberNameOf(loginUsername());
    if (!s || own.empty()) {
        platform::DispatchQueue::main()->async([finish] { finish(false, std::string("not signed in")); });
        return;
    }
    // Blank names are dropped first, since the count of waiting replies must equal the requests
    // sent. A list with nothing left counts as success.
    std::vector<std::string> names;
    for (const auto& u : usernames)
        if (!u.empty()) names.push_back(u);
    if (names.empty()) {
        platform::DispatchQueue::main()->async([finish] { finish(true, std::nullopt); });
        return;
    }
    struct Progress {
        std::size_t waiting;
        bool allOk = true;
        std::optional<std::string> error;
    };
    auto progress = std::make_shared<Progress>(Progress{names.size(), true, std::nullopt});
    const std::string storeId = storeIdFor(own);
    for (const auto& username : names) {
        // The request and the check use the member name, but the result is stored under the
        // messaging name the caller passed.
        const std::string asked = VelkBaseMessageCell::memberNameOf(username);
        s->clients().member->lookUpMember(
            storeId, own, asked,
            [this, username, asked, saveToLocal, progress, finish](const api::Result<api::MemberProfile>& reply) {
                const platform::Value* datas = velk::lookup::okDatas(reply);
                // The record must be the one asked about.
                if (datas && VelkBaseMessageCell::memberNameOf(recordText(*datas, "member_name")) == asked) {
                    if (saveToLocal)
                        savePFUserInDisk(username, *datas);
                    else
                        savePFUserInMemory(username, *datas);
                } else {
                    progress->allOk = false;
                    if (!progress->error) progress->error = failureWords(reply.errorText);
                }
                // With three names, waiting goes 3, 2, 1, 0 and only the last reply reports. One
                // bad reply still leaves the other two profiles cached, but the result is a
                // failure with the first error text.
                if (--progress->waiting == 0) finish(progress->allOk, progress->allOk ? std::nullopt : progress->error);
            });
    }
}

void UserProfileManager::loadUserProfileInBackgroundWithBuddy(const std::vector<std::shared_ptr<KQBuddy>>& buddies,
                                                              bool saveToLocal, Completion completion) {
    // Buddies already cached are not asked about again, so this call fills gaps and does not
    // refresh old entries.
    std::vector<std::string> missing;
    for (const auto& buddy : buddies) {
        if (!buddy) continue;
        const std::string name = buddy->username();
        if (!name.empty() && !getUserProfileByUsername(name)) missing.push_back(name);
    }
    if (!missing.empty()) {
        loadUserProfileInBackground(missing, saveToLocal, std::move(completion));
        return;
    }
    // With nothing missing the completion runs at once, inside this call, unlike the early results
    // of loadUserProfileInBackground, which are posted.
    if (completion) completion(true, std::nullopt);
}

void UserProfileManager::queryPFObjectWithCompletion(Completion completion) {
    const auto s = session();
    const std::string username = loginUsername();
    const std::string own = VelkBaseMessageCell::memberNameOf(username);
    if (!s || own.empty()) {
        platform::DispatchQueue::main()->async([completion] {
            if (completion) completion(false, std::string("not signed in"));
        });
        return;
    }
    s->clients().member->profile(
        own, storeIdFor(own), std::nullopt,
        [this, username, own, completion](const api::Result<api::MemberProfile>& reply) {
            const platform::Value* datas = velk::lookup::okDatas(reply);
            // The own record counts only from an "ok" reply about this member.
            if (!datas || VelkBaseMessageCell::memberNameOf(recordText(*datas, "member_name")) != own ||
                recordText(*datas, "member_id").empty()) {
                if (completion) completion(false, failureWords(reply.errorText));
                return;
            }
            // These three are set together and only after the checks pass, so they describe one
            // and the same record; a failed load leaves them as they were.
            ownRecord_ = *datas;
            objectId_ = recordText(*datas, "member_id");
            curusername_ = username;
            savePFUserInMemory(username, *datas);
            if (completion) completion(true, std::nullopt);
        });
}

void UserProfileManager::updateUserProfileInBackground(const platform::Value& fields, Completion completion) {
    saveProfile(fields, std::string(), std::move(completion));
}

void UserProfileManager::uploadUserHeadImageProfileInBackground(const std::shared_ptr<ui::UIImage>& image,
                                                                Completion completion) {
    // A missing or empty image gives null here and then empty data, so the one check below catches
    // both a bad picture and a failed encoding.
    const auto square = imageByScalingAndCroppingForSize(image, ui::CGSizeMake(kHeadImageSide, kHeadImageSide));
    const platform::Data jpeg = square ? ui::UIImageJPEGRepresentation(square, 0.5) : platform::Data();
    if (jpeg.empty()) {
        platform::DispatchQueue::main()->async([completion] {
            if (completion) completion(false, std::string("no image"));
        });
        return;
    }
    saveProfile(platform::Value::object(), platform::stringFromData(jpeg), std::move(completion));
}

// Loads the record, lays the changes over it, sends it, then loads again. Only the key "nickname"
// is taken from fields; other keys have no effect.
void UserProfileManager::saveProfile(platform::Value fields, std::string avatarJPEG, Completion completion) {
    // The save sends every field of the member's record back: the record is loaded first.
    queryPFObjectWithCompletion([this, fields = std::move(fields), avatarJPEG = std::move(avatarJPEG),
                                 completion](bool ok, const std::optional<std::string>& error) {
        const auto s = session();
        if (!ok || !s) {
            if (completion) completion(false, error ? error : std::string("fail"));
            return;
        }
        api::ProfileUpdate update;
        update.userId = objectId_;
        // Each text starts from the loaded record, so a field that is not being edited is sent
        // back, with "no value" words turned into empty text.
        update.userName = recordText(ownRecord_, "member_name");
        update.sex = recordText(ownRecord_, "member_sex");
        update.nickname = recordText(ownRecord_, "member_nickname");
        update.constellation = recordText(ownRecord_, "member_constellation");
        update.birthday = recordText(ownRecord_, "member_birthday");
        update.areaInfo = recordText(ownRecord_, "member_areainfo");
        update.signature = recordText(ownRecord_, "member_signature");
        // A nickname that is not text is ignored and the loaded one is kept. A text is used as it
        // is, even when empty.
        if (fields.is_object() && fields.contains("nickname") && fields["nickname"].is_string())
            update.nickname = fields["nickname"].get<std::string>();
        update.avatarJPEG = avatarJPEG;
        const std::string username = curusername_;
        s->clients().member->updateProfile(update, [this, username, completion](const api::Result<api::Done>& reply) {
            if (!reply.ok()) {
                if (completion) completion(false, failureWords(reply.errorText));
                return;
            }
            // The cached entry follows what the server now holds (a new picture gets a new name).
            queryPFObjectWithCompletion([completion](bool, const std::optional<std::string>&) {
                // The update has already been accepted, so success is reported even if the reload
                // fails; the reload's own result is ignored.
                if (completion) completion(true, std::nullopt);
            });
        });
    });
}

void UserProfileManager::clearParse() {
    objectId_.clear();
    // The key is built from curusername_, so this must come before that name is cleared.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(kUserDefaultPrefix + curusername_);
    curusername_.clear();
    ownRecord_ = platform::Value();
    users_.clear();
}

// Drops only the cached profiles; the own record and its ids stay, unlike in clearParse.
void UserProfileManager::initData() { users_.clear(); }

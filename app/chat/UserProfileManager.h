#pragma once
// The chat screens' profile cache: messaging user name → UserProfileEntity, with look-ups that
// fall back to the user name itself. The profile service behind it is the app server's member
// corner, reached through the session's member client: a load asks for each member's profile
// (get_member_infopro), an update or a new picture saves the signed-in member's profile
// (chat/set_member_info) over the record the load of the member's own profile gave, so the
// fields the chat screens do not edit keep their values. Each load, update and upload calls its
// completion once, on the main queue; a successful load leaves the loaded profiles in the cache.
//
// The manager installs itself as the chat kit's member look-up (KQMemberProfile.h), so the
// kit's cells show what it knows. It reaches the server only through the session it was given
// (setSession; the shell gives it the signed-in member's); without one, loads and saves fail.
// Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/UserProfileEntity.h"
#include "platform/Value.h"

class AppSession;
class KQBuddy;

namespace ui {
class UIImage;
}

class UserProfileManager {
public:
    // `error` is nullopt on success, else the words to show (the server's when it gave any).
    using Completion = std::function<void(bool success, const std::optional<std::string>& error)>;

    // The user default that the member's cached record was kept under ("mkuser" + curusername).
    static constexpr const char* kUserDefaultPrefix = "mkuser";
    // The side of the square picture uploaded, in points.
    static constexpr double kHeadImageSide = 120;

    static UserProfileManager& sharedInstance();

    void setSession(const std::shared_ptr<AppSession>& session);

    std::shared_ptr<UserProfileEntity> getUserProfileByUsername(const std::string& username) const;
    // The entry of the chat manager's signed-in "username", or null.
    std::shared_ptr<UserProfileEntity> getCurUserProfile() const;
    // The cached nickname when it is a value, else the user name itself.
    std::string getNickNameWithUsername(const std::string& username) const;

    // Asks the member corner for each user's profile and caches every one it gave. Success when
    // every user's profile came; with `saveToLocal` each is also kept as the chat users' row of
    // the app database (a newer row replaces the older).
    void loadUserProfileInBackground(const std::vector<std::string>& usernames, bool saveToLocal,
                                     Completion completion);
    // The not yet cached, non-empty user names of the buddies, in order; success at once when
    // there are none.
    void loadUserProfileInBackgroundWithBuddy(const std::vector<std::shared_ptr<KQBuddy>>& buddies,
                                              bool saveToLocal, Completion completion);
    // Saves the signed-in member's profile fields; the chat screens send {"nickname": text}.
    void updateUserProfileInBackground(const platform::Value& fields, Completion completion);
    // Uploads a kHeadImageSide-square copy of the image as the member's picture.
    void uploadUserHeadImageProfileInBackground(const std::shared_ptr<ui::UIImage>& image, Completion completion);
    // Loads the signed-in member's own record (objectId and the fields an update sends back).
    void queryPFObjectWithCompletion(Completion completion);

    // A profile record of the member corner ("datas" of get_member_infopro) cached under the
    // messaging user name; nothing for a record without a member name.
    void savePFUserInMemory(const std::string& username, const platform::Value& record);
    // The same, kept in the app database's chat users' rows too.
    void savePFUserInDisk(const std::string& username, const platform::Value& record);

    void clearParse();
    void initData();

    const std::string& objectId() const { return objectId_; }
    const std::string& curusername() const { return curusername_; }

    // Whether a text from the server or a hand-built query stands for "no value".
    static bool isNoValue(const std::string& text);

private:
    UserProfileManager();
    std::shared_ptr<AppSession> session() const;
    std::string loginUsername() const;
    // The store id the member corner is asked under for `memberName` seen by the member.
    std::string storeIdFor(const std::string& ownMemberName) const;
    void saveProfile(platform::Value fields, std::string avatarJPEG, Completion completion);

    std::weak_ptr<AppSession> session_;
    std::map<std::string, std::shared_ptr<UserProfileEntity>> users_;
    std::string objectId_;
    std::string curusername_;
    platform::Value ownRecord_;  // the member's own "datas", null until queried
};

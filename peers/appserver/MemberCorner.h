#pragma once
// The member's own corner of the app server: profiles and their pictures (avatar, background
// wall), remarks and the block list between members, the daily sign-in bonus with its streak,
// the store's monthly minute return, the phone-credit balance and the pay switch. Kept in its
// own SQLite file beside the server's store; uploaded pictures land under the folder's
// "upload/" and are served back under "data/upload/mobile/useravatar/" and ".../userbgwall/".
// Thread-safe: one connection behind a mutex.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace SQLite {
class Database;
}

namespace peers::appserver {

class MemberCorner {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A member of the server's store: {"member_id", "username", "store_id", "nickname"}; null
    // when unknown. Looked up by name, or by id through memberById.
    using MemberLookup = std::function<platform::Value(const std::string& username)>;
    using MemberByIdLookup = std::function<platform::Value(long long memberId)>;

    // Pictures larger than this are refused.
    static constexpr std::size_t kMaxPictureBytes = 4u << 20;

    MemberCorner(const std::string& folder, MemberLookup member, MemberByIdLookup memberById);
    ~MemberCorner();

    // The reply of an entry point's "act"/"op", or nullopt when it is none of these. A reply
    // that is not JSON (the pay switch) comes as {"text": body}.
    std::optional<platform::Value> answer(const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const Pairs& query, const Pairs& form);
    // The stored picture of "useravatar" or "userbgwall"; nullopt for another kind or a name
    // that is not one this server made.
    std::optional<std::string> picture(const std::string& kind, const std::string& name);

    // Test set-up (the /peer/member-state endpoint): {"key": value, ...} with the keys
    // "balance/<username>" (any JSON as "datas"; {"omit": true} leaves "datas" out), "cansign/<username>" (bool), "streak/<username>"
    // ({"olddays": n, "signedToday": bool}), "pay/<storeid>" ("1" or any text),
    // "monthlimit/<storeid>" ("true", "false" or "fail"), "months/<storeid>" (array of
    // {"months", "minute"}), "profile/<username>" ({"nickname" | "sex" | "avatar" | ...: text}).
    // False for a body of another shape.
    bool setState(const platform::Value& state);
    // Test set-up (the /peer/avatars endpoint): the avatar file name of a member's profile.
    void setAvatar(const std::string& username, const std::string& fileName) {
        putProfileField(username, "avatar", fileName);
    }
    // Adds cents to the member's phone credit (phone_money's "datas", kept as "%d.%02d" text; a
    // credit that was not such text counts as 0).
    void credit(const std::string& username, long long cents);
    // {"profile": ..., "remarks": [...], "blacklist": [...]} of a member, for tests.
    platform::Value record(const std::string& username);

private:
    std::optional<platform::Value> setting(const std::string& key);
    void putSetting(const std::string& key, const platform::Value& value);
    platform::Value profileOf(const platform::Value& member);
    platform::Value profileReply(const Pairs& query);
    platform::Value bgwallReply(const Pairs& query);
    platform::Value setBgwall(const Pairs& form);
    platform::Value setMemberInfo(const Pairs& form);
    platform::Value setRemarks(const Pairs& form);
    platform::Value storeAccount(const Pairs& query);
    platform::Value blacklist(const Pairs& form);
    platform::Value signMoney(const Pairs& query);
    platform::Value monthInfo(const Pairs& query);
    platform::Value phoneMoney(const Pairs& query);
    // Decodes "<hex hex ...>" and stores a JPEG as a new file of the kind; nullopt when the
    // text is not such a picture.
    std::optional<std::string> storePicture(const std::string& kind, const std::string& bracketedHex);
    void putProfileField(const std::string& username, const std::string& column, const std::string& value);

    std::string folder_;
    MemberLookup member_;
    MemberByIdLookup memberById_;
    std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace peers::appserver

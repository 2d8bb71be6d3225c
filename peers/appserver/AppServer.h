#pragma once
// The local app server: our own program (tessavo-appserver) per instance, on a free loopback
// port, with its SQLite store in a temporary folder. Used by the tests and by scripts/run.
//
// The program runs as a child process tied to this object through its stdin: it ends when
// stop() runs or when this process dies.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace peers {

struct AppServerOptions {
    // The property list the app loads too: "signingPermutation", "signingCut" and, when
    // messagingRestURL is set, "messagingAppKey" ("org#app").
    std::filesystem::path settingsFile;
    // The messaging service's REST root ("http://127.0.0.1:PORT"); registering a member
    // creates its messaging account there. Empty: members only on the app server.
    std::string messagingRestURL;
    // That service's admin secret: a password reset sets the messaging account's password
    // too. Empty: a reset with messagingRestURL set is refused.
    std::string messagingAdminSecret;
    // "http://127.0.0.1:PORT/" of the text-message service whose codes a password reset
    // redeems, with "smsAppKey" and "smsAppSecret" of the settings file. Empty: every reset is
    // refused.
    std::string smsServiceURL;
    // Seconds a request factor may lie before or after the server's time.
    int signatureWindowSeconds = 300;
    // "datas"."versionname" of the version check.
    std::string latestVersion = "1.0.0";
    // The program; empty = the environment's TESSAVO_APPSERVER, else beside this program.
    std::filesystem::path program;
    std::chrono::milliseconds startTimeout{20000};
};

class AppServer {
public:
    explicit AppServer(AppServerOptions options);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    // Starts the program; returns once it answers. False (reason in lastError()) otherwise.
    bool start();
    // Ends the program and removes its folder. Safe to call twice.
    void stop();
    bool isRunning() const;

    int port() const;
    // "http://127.0.0.1:PORT/", the app's server root.
    std::string serverRoot() const;

    // Adds a member (and its messaging account) as a registration does, naming its inviter when
    // given. False when the name is taken or the messaging service refuses.
    bool createMember(const std::string& username, const std::string& password, const std::string& storeId,
                      const platform::Value& nickname = platform::Value(), bool isStore = false,
                      const std::string& inviter = "");
    // {"member_id", "username", "store_id", "nickname", "is_store", "inviter", "key",
    // "cookie_key"}; null when unknown.
    platform::Value member(const std::string& username) const;

    // Sets the avatar file name the member-information operation answers for the member.
    bool setAvatar(const std::string& username, const std::string& fileName);

    // Every request in arrival order: {"method", "entry", "target", "act", "op", "query",
    // "contentType", "body", "form"}; query and form decoded, in arrival order.
    platform::Value requests() const;
    void clearRequests();

    // What the server does for one "act"/"op" from now on: "status500", "notJSON",
    // "notUTF8", "noDatas" (success without "datas"), "silent" (holds the request unanswered),
    // "held" (holds the request, then answers it as usual once the fault is cleared),
    // "refuse" (the fail envelope); ""
    // answers normally again.
    // clearFaults() also lets held requests go.
    bool setFault(const std::string& act, const std::string& op, const std::string& mode);
    // Whether the store takes inviters (all do at start); a closed store answers is_invit and
    // a registration naming an inviter with `errorText`.
    bool setInvitation(const std::string& storeId, bool open, const std::string& errorText = "");
    bool clearFaults();
    // "datas"."versionname" of the version check from now on.
    bool setLatestVersion(const std::string& version);

    // The member corner's test set-up: {"balance/<username>": ..., "cansign/<username>": bool,
    // "streak/<username>": {"olddays", "signedToday"}, "pay/<storeid>": "1", "monthlimit/
    // <storeid>": "true" | "false" | "fail", "months/<storeid>": [...], "store/<storeid>": {"owner":
    // <username>, "name": <store name>} (the store's service account, chat/is_store)}.
    bool setMemberState(const platform::Value& state);
    // {"profile", "remarks", "blacklist"} as the server keeps them for the member; null when
    // unknown.
    platform::Value memberRecord(const std::string& username) const;

    // The friend circle's test set-up (FriendCircle::setUp: friends, posts, comments); the ids
    // made, {"posts": [...], "comments": [...]}, or null when refused.
    platform::Value setCircle(const platform::Value& setUp);
    // {"posts": [{"friend_id", "member_name", "friend_dynamic", "likes", "comments"}],
    // "complaints": [...]} as the server keeps them.
    platform::Value circleRecord() const;
    // The phone corner's test set-up (see PhoneRoutes::setState): refusals of call-back
    // numbers, the invitation text, the advertisement pictures' names.
    bool setPhoneState(const platform::Value& state);
    // A picture served under "data/upload/phone/<name>".
    bool putPhonePicture(const std::string& name, const std::string& bytes);
    // The platform corner's test set-up (see PlatformRoutes::setState) and its pictures, served
    // under "data/upload/shop/common/<name>".
    bool setPlatformState(const platform::Value& state);
    bool putPlatformPicture(const std::string& name, const std::string& bytes);
    // {"calls": [{"ring", "connect", "storeid"}...], "isRegisterPeak"}.
    platform::Value phoneRecord() const;
    // {"members": {<username>: {"lat", "long", "storeid"}}}: the positions the nearby list holds.
    platform::Value nearbyRecord() const;
    // The wallet's test set-up: {"cards": {"<card password>": "<amount>"}, "orders": {"<order_sn>":
    // {"money", "kind" ("store_setting" | "store_up"), "member"}}}.
    bool setWalletState(const platform::Value& state);
    // The referral scheme's set-up (PromotionRoutes::setState) and what it holds now.
    bool setPromotionState(const platform::Value& state);
    platform::Value promotionState() const;
    // {"orders": {"<order_sn>": {"kind", "member", "money", "state", "prepay", "method"}},
    // "cards": [unused card passwords]}; null when the server does not answer.
    platform::Value walletState() const;

    const std::string& lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers

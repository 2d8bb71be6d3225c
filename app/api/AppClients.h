#pragma once
// The app server's typed clients, one per area, over the one transport (signing, the
// "result"/"datas" envelope). Made once per process and handed to every screen by the
// member's session. Main thread.
#include <memory>

namespace api {

class AccountClient;
class CallBackClient;
class FriendCircleClient;
class ChatClient;
class MemberClient;
class NearbyClient;
class NoticeClient;
class PlatformClient;
class WalletClient;
class StoreClient;

// Each area's client is added here as it is built (friend circle, wallet and store, nearby come
// with their screens).
struct AppClients {
    static std::shared_ptr<AppClients> make();

    std::shared_ptr<AccountClient> account;  // sign-in, registration, password reset
    std::shared_ptr<MemberClient> member;    // the member corner and the phone API's look-ups
    std::shared_ptr<NoticeClient> notices;   // notices and versions
    std::shared_ptr<CallBackClient> callBack;
    std::shared_ptr<FriendCircleClient> friendCircle;  // the feed, likes, comments, deletions
    std::shared_ptr<WalletClient> wallet;    // top-ups, order payments, card top-ups
    std::shared_ptr<StoreClient> store;      // store grades, their orders, a store owner's figures
    std::shared_ptr<ChatClient> chat;        // the store's service account
    std::shared_ptr<NearbyClient> nearby;    // positions and the members near them
    std::shared_ptr<PlatformClient> platform;  // the platform tab, company page and launch picture
};

}  // namespace api

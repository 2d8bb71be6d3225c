/*
 * Creates each area's client and hands them back as one shared bundle. The clients' headers are
 * included here because make_shared needs complete types, while the struct itself gets by with
 * forward declarations. A client added to the struct must also be created in make(), or its
 * pointer stays null.
 */
#include "api/AppClients.h"

#include "api/AccountClient.h"
#include "api/CallBackClient.h"
#include "api/FriendCircleClient.h"
#include "api/ChatClient.h"
#include "api/MemberClient.h"
#include "api/NearbyClient.h"
#include "api/NoticeClient.h"
#include "api/PlatformClient.h"
#include "api/WalletClient.h"
#include "api/StoreClient.h"

namespace api {

std::shared_ptr<AppClients> AppClients::make() {
    auto clients = std::make_shared<AppClients>();
    clients->account = std::make_shared<AccountClient>();
    clients->member = std::make_shared<MemberClient>();
    clients->notices = std::make_shared<NoticeClient>();
    clients->callBack = std::make_shared<CallBackClient>();
    clients->friendCircle = std::make_shared<FriendCircleClient>();
    clients->wallet = std::make_shared<WalletClient>();
    clients->store = std::make_shared<StoreClient>();
    clients->chat = std::make_shared<ChatClient>();
    clients->nearby = std::make_shared<NearbyClient>();
    clients->platform = std::make_shared<PlatformClient>();
    return clients;
}

}  // namespace api

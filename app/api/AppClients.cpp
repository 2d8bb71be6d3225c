#include "api/AppClients.h"

#include "api/MemberClient.h"

namespace api {

std::shared_ptr<AppClients> AppClients::make() {
    auto clients = std::make_shared<AppClients>();
    clients->member = std::make_shared<MemberClient>();
    return clients;
}

}  // namespace api

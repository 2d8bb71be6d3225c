#include "api/AppClients.h"

#include "api/AccountClient.h"

namespace api {

std::shared_ptr<AppClients> AppClients::make() {
    auto clients = std::make_shared<AppClients>();
    clients->account = std::make_shared<AccountClient>();
    return clients;
}

}  // namespace api

#include "api/AppClients.h"

namespace api {

std::shared_ptr<AppClients> AppClients::make() { return std::make_shared<AppClients>(); }

}  // namespace api

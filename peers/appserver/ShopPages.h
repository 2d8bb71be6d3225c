#pragma once
// The store's shop pages ("application/mobile.php?s=...": home, cart, orders, addresses,
// collected goods; "mobile.php?s=/AppTop/index": ranking). Their links carry the app bridge's
// addresses ("cmd://", "paywx://pay?data=", "alipay://pay?data=") and the customer-service
// call (user_service: member, store, shop name) the app answers.
#include <optional>
#include <string>

namespace peers::appserver {

// The page for the path and its "s" query value, or nullopt when it is no shop page.
std::optional<std::string> shopPage(const std::string& path, const std::string& s);

}  // namespace peers::appserver

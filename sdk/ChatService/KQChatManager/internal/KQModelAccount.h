#pragma once
// The signed-in account as the message model sees it. The configuration manager owns the
// login info; it registers where the account is read from, so the model does not depend on
// it: KQModelSetSignedInAccountSource([] { return KQConfigManager::shareManager()->loginAccount(); }).
#include <functional>
#include <string>

// The login account; "" when nobody is signed in or no source is registered.
std::string KQModelSignedInAccount();
// Registers the source of the login account (an empty function removes it). Thread-safe.
void KQModelSetSignedInAccountSource(std::function<std::string()> source);

#pragma once
// The text of a key in the application's string tables (the key itself when it has none).
#include <string>

#include "platform/foundation/Bundle.h"

namespace velkchat {

inline std::string localized(const std::string& key) {
    return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

}  // namespace velkchat

#pragma once
// The client's built-in AES-256 key. It is not compiled in: it is the "builtInKey" text of
// the client bundle's "KQSettings.plist", read once per client bundle and cached.
#include <optional>
#include <string>

#include "platform/Value.h"

// The 32 key bytes, a new copy each call; nullopt when the setting is missing or not 32
// bytes long (logged once per bundle, without the key).
std::optional<platform::Data> KQBuiltInKey();

// Reads the key from a settings property list; nullopt with a reason in `problem` when the
// file cannot be read or the setting is missing or not a 32-byte text.
std::optional<platform::Data> KQReadBuiltInKey(const std::string& settingsPath, std::string* problem = nullptr);

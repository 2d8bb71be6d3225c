#pragma once
// The errors of voice recording and playback: the domain is the localized text of a key of the
// main bundle's default string table, with a code and nothing further.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Error.h"

std::shared_ptr<platform::Error> kqDeviceError(std::int64_t code, const std::string& key);

#pragma once
// The app's archives on the device (the feed's first page, the phone-contact archives): a Value
// kept as a binary property list, written by atomic replace. Property lists have no null: a
// null travels as {"$null": true} and comes back as null. Any thread.
#include <optional>
#include <string>

#include "platform/Value.h"

namespace keyedarchive {

platform::Value encodeNulls(const platform::Value& v);
platform::Value decodeNulls(const platform::Value& v);

// False when the file cannot be written (the old one, if any, stays whole).
bool archiveRootObject(const platform::Value& root, const std::string& path);
// nullopt when the file is missing or is no archive.
std::optional<platform::Value> unarchiveObjectWithFile(const std::string& path);

}  // namespace keyedarchive

#pragma once
// Shortcuts that make date formatters (NSDateFormatter(Category)); each call makes a new one
// in the current locale and the device's zone. Any thread.
#include <string>

#include "platform/i18n/DateFormatter.h"

// In a namespace of the kit: the messaging client has a date category of its own.
namespace chatkit {

platform::DateFormatter dateFormatter();
platform::DateFormatter dateFormatterWithFormat(const std::string& pattern);
// "yyyy-MM-dd HH:mm:ss".
platform::DateFormatter defaultDateFormatter();

}  // namespace chatkit

#pragma once
// Date formatters of the messaging client: a new formatter on every call, with the device's
// locale and time zone.
#include <string>

#include "platform/i18n/DateFormatter.h"

// A plain formatter (no pattern).
platform::DateFormatter kq_dateFormatter();
// A formatter with the given Unicode date-format pattern.
platform::DateFormatter kq_dateFormatterWithFormat(const std::string& format);
// A formatter with the pattern "yyyy-MM-dd HH:mm:ss".
platform::DateFormatter kq_defaultDateFormatter();

#pragma once
// Conversions between the i18n value types and ICU's. Internal to platform/i18n.
#include <memory>
#include <string>
#include <string_view>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "platform/i18n/Date.h"

namespace platform::icu_bridge {

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUTF8(const icu::UnicodeString& text);

icu::Locale toIcu(const std::string& localeIdentifier);
// The zone of a known identifier, nullptr for an unknown one.
std::unique_ptr<icu::TimeZone> toIcuZone(const std::string& zoneIdentifier);

inline UDate toUDate(Date date) { return date.secondsSince1970 * 1000.0; }
inline Date fromUDate(UDate millis) { return Date(millis / 1000.0); }

}  // namespace platform::icu_bridge

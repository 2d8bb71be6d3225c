/*
 * Converts text, locales and zones between the platform's string-based values and ICU objects.
 */
#include "platform/i18n/IcuBridge.h"

namespace platform::icu_bridge {

icu::UnicodeString toUnicode(std::string_view utf8) {
    // The length is passed explicitly because a string_view need not end in a NUL.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::Locale toIcu(const std::string& localeIdentifier) {
    return icu::Locale::createCanonical(localeIdentifier.c_str());
}

std::unique_ptr<icu::TimeZone> toIcuZone(const std::string& zoneIdentifier) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(zoneIdentifier)));
    // ICU answers an unknown identifier with a special zone that behaves as GMT; turning it into
    // nullptr leaves the fallback to the caller.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

}  // namespace platform::icu_bridge

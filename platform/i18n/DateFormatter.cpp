#include "platform/i18n/DateFormatter.h"

#include <mutex>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include "platform/i18n/IcuBridge.h"

namespace platform {

struct DateFormatter::Impl {
    Impl(std::string pattern, Locale locale, TimeZone zone)
        : pattern(std::move(pattern)), locale(std::move(locale)), zone(std::move(zone)) {}

    // The ICU formatter for the current settings, made on first use after a change.
    // Called with mutex held; nullptr when ICU refuses the pattern or locale.
    icu::SimpleDateFormat* formatter() {
        if (format) return format.get();
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(icu_bridge::toUnicode(pattern),
                                                            icu_bridge::toIcu(locale.identifier()),
                                                            status);
        if (U_FAILURE(status)) return nullptr;
        if (auto icuZone = icu_bridge::toIcuZone(zone.name())) made->adoptTimeZone(icuZone.release());
        format = std::move(made);
        return format.get();
    }

    std::mutex mutex;
    std::string pattern;
    Locale locale;
    TimeZone zone;
    std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter()
    : impl_(std::make_unique<Impl>("", Locale::current(), TimeZone::defaultTimeZone())) {}

DateFormatter::~DateFormatter() = default;

DateFormatter::DateFormatter(const DateFormatter& other) {
    std::lock_guard lock(other.impl_->mutex);
    impl_ = std::make_unique<Impl>(other.impl_->pattern, other.impl_->locale, other.impl_->zone);
}

DateFormatter& DateFormatter::operator=(const DateFormatter& other) {
    if (this != &other) {
        DateFormatter copy(other);
        impl_.swap(copy.impl_);
    }
    return *this;
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pattern;
}

void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(impl_->mutex);
    impl_->pattern = std::move(pattern);
    impl_->format.reset();
}

Locale DateFormatter::locale() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->locale;
}

void DateFormatter::setLocale(Locale locale) {
    std::lock_guard lock(impl_->mutex);
    impl_->locale = std::move(locale);
    impl_->format.reset();
}

TimeZone DateFormatter::timeZone() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->zone;
}

void DateFormatter::setTimeZone(TimeZone zone) {
    std::lock_guard lock(impl_->mutex);
    impl_->zone = std::move(zone);
    impl_->format.reset();
}

std::string DateFormatter::stringFromDate(Date date) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pattern.empty()) return "";
    auto* format = impl_->formatter();
    if (!format) return "";
    icu::UnicodeString out;
    format->format(icu_bridge::toUDate(date), out);
    return icu_bridge::toUTF8(out);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pattern.empty()) return std::nullopt;
    auto* format = impl_->formatter();
    if (!format) return std::nullopt;
    icu::UnicodeString input = icu_bridge::toUnicode(text);
    icu::ParsePosition position(0);
    UDate parsed = format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return icu_bridge::fromUDate(parsed);
}

std::optional<std::string> DateFormatter::dateFormatFromTemplate(std::string_view tmpl,
                                                                 const Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu_bridge::toIcu(locale.identifier()), status));
    if (U_FAILURE(status) || !generator) return std::nullopt;
    icu::UnicodeString best = generator->getBestPattern(icu_bridge::toUnicode(tmpl), status);
    if (U_FAILURE(status) || best.isEmpty()) return std::nullopt;
    return icu_bridge::toUTF8(best);
}

}  // namespace platform

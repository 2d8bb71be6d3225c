/*
 * Formats and parses dates with ICU formatters kept in a process-wide cache. A DateFormatter holds
 * only its settings and a pointer to a shared ICU formatter; a setter drops the pointer, and the
 * next use looks it up again by pattern, locale and zone. Two locks are taken in a fixed order:
 * first the DateFormatter's own, then either the cache's or the shared formatter's, and those two
 * are not held together. Templates are resolved to patterns separately, through a second cache.
 */
#include "platform/i18n/DateFormatter.h"

#include <map>
#include <mutex>
#include <tuple>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include "platform/i18n/IcuBridge.h"

namespace platform {

namespace {

// An ICU formatter shared by every DateFormatter with the same pattern, locale and zone: making
// one reads the locale's data and costs far more than formatting with it.
struct SharedFormat {
    // Held while formatting or parsing, because DateFormatters on different threads may share this
    // object and ICU changes its internal calendar as it works.
    std::mutex mutex;
    std::unique_ptr<icu::SimpleDateFormat> format;
};

using FormatKey = std::tuple<std::string, std::string, std::string>;

// Patterns come from code and a few settings; the bound only guards against a caller that
// builds them from data.
constexpr std::size_t kMaxCached = 128;

// nullptr when ICU refuses the pattern or locale.
std::shared_ptr<SharedFormat> sharedFormat(const std::string& pattern, const Locale& locale,
                                           const TimeZone& zone) {
    static std::mutex cacheMutex;
    static std::map<FormatKey, std::shared_ptr<SharedFormat>> cache;
    FormatKey key{pattern, locale.identifier(), zone.name()};
    {
        // The lock is let go before the slow construction below, so other threads can use the
        // cache meanwhile.
        std::lock_guard lock(cacheMutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::SimpleDateFormat>(icu_bridge::toUnicode(pattern),
                                                        icu_bridge::toIcu(locale.identifier()), status);
    // A refusal is not cached, so a bad pattern is tried again at each use.
    if (U_FAILURE(status)) return nullptr;
    if (auto icuZone = icu_bridge::toIcuZone(zone.name())) made->adoptTimeZone(icuZone.release());
    auto shared = std::make_shared<SharedFormat>();
    shared->format = std::move(made);
    std::lock_guard lock(cacheMutex);
    // Clearing drops only the cache's references. DateFormatters that hold an entry keep it alive
    // through their shared_ptr, though a later lookup of the same key makes a new one.
    if (cache.size() >= kMaxCached) cache.clear();
    // If another thread added the same key since the lookup, emplace keeps that entry and this
    // returns it; the one made here is discarded.
    return cache.emplace(std::move(key), std::move(shared)).first->second;
}

}  // namespace

// The mutex guards the settings and the pointer derived from them, so a format looked up under the
// lock matches the settings in force.
struct DateFormatter::Impl {
    Impl(std::string pattern, Locale locale, TimeZone zone)
        : pattern(std::move(pattern)), locale(std::move(locale)), zone(std::move(zone)) {}

    // The ICU formatter for the current settings, looked up on first use after a change.
    // Called with mutex held; nullptr when ICU refuses the pattern or locale.
    SharedFormat* formatter() {
        if (!format) format = sharedFormat(pattern, locale, zone);
        return format.get();
    }

    std::mutex mutex;
    std::string pattern;
    Locale locale;
    TimeZone zone;
    // Null after construction and after a change of settings; formatter() fills it.
    std::shared_ptr<SharedFormat> format;
};

DateFormatter::DateFormatter()
    : impl_(std::make_unique<Impl>("", Locale::current(), TimeZone::defaultTimeZone())) {}

DateFormatter::~DateFormatter() = default;

DateFormatter::DateFormatter(const DateFormatter& other) {
    std::lock_guard lock(other.impl_->mutex);
    // Only the settings are copied. The new object starts without a formatter and finds the shared
    // one in the cache at its first use.
    impl_ = std::make_unique<Impl>(other.impl_->pattern, other.impl_->locale, other.impl_->zone);
}

DateFormatter& DateFormatter::operator=(const DateFormatter& other) {
    if (this != &other) {
        DateFormatter copy(other);
        // Swapping the whole Impl replaces the settings and the formatter pointer together, so the
        // two cannot disagree.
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
    // Without the reset, the formatter made for the old pattern would stay in use. The other
    // setters do the same for their part of the key.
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

// Returns "" for an empty pattern, and also when ICU refuses the pattern or locale. The own lock
// stays held throughout, so a setter on another thread waits until the text is done.
std::string DateFormatter::stringFromDate(Date date) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pattern.empty()) return "";
    auto* shared = impl_->formatter();
    if (!shared) return "";
    icu::UnicodeString out;
    {
        // Covers just the ICU call; the conversion to UTF-8 works on a local string and needs no
        // shared lock.
        std::lock_guard formatLock(shared->mutex);
        shared->format->format(icu_bridge::toUDate(date), out);
    }
    return icu_bridge::toUTF8(out);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pattern.empty()) return std::nullopt;
    auto* shared = impl_->formatter();
    if (!shared) return std::nullopt;
    icu::UnicodeString input = icu_bridge::toUnicode(text);
    icu::ParsePosition position(0);
    UDate parsed;
    {
        std::lock_guard formatLock(shared->mutex);
        parsed = shared->format->parse(input, position);
    }
    // ICU accepts a matching start and stops at the rest, so the end position must be checked too.
    // With "yyyy-MM-dd", the text "2024-01-05x" parses up to index 10 of 11 and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return icu_bridge::fromUDate(parsed);
}

std::optional<std::string> DateFormatter::dateFormatFromTemplate(std::string_view tmpl,
                                                                 const Locale& locale) {
    // A pattern generator loads the locale's whole pattern data; its answers never change.
    static std::mutex cacheMutex;
    // Keyed by template and locale. The value is optional so that a template without a result is
    // remembered as well.
    static std::map<std::pair<std::string, std::string>, std::optional<std::string>> cache;
    std::pair<std::string, std::string> key{std::string(tmpl), locale.identifier()};
    {
        std::lock_guard lock(cacheMutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    // Stays empty if the generator cannot be made, reports an error or gives an empty pattern; all
    // three are cached alike as nullopt.
    std::optional<std::string> result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu_bridge::toIcu(locale.identifier()), status));
    if (U_SUCCESS(status) && generator) {
        icu::UnicodeString best = generator->getBestPattern(icu_bridge::toUnicode(tmpl), status);
        if (U_SUCCESS(status) && !best.isEmpty()) result = icu_bridge::toUTF8(best);
    }
    std::lock_guard lock(cacheMutex);
    if (cache.size() >= kMaxCached) cache.clear();
    // Two threads may work out the same key at once. The first one stored stays, and each caller
    // returns its own result.
    cache.emplace(std::move(key), result);
    return result;
}

}  // namespace platform

/*
 * Wraps an ICU calendar to split dates into components, build dates from them and count
 * differences. The table kFields ties each unit to its ICU field and its DateComponents member,
 * and the methods that read or count units walk it. Even const queries set the time on the one ICU
 * object inside Impl, so they hold its mutex from setting the time to reading the last field. When
 * ICU could not make a calendar, queries return empty results instead of failing harder.
 */
#include "platform/i18n/Calendar.h"

#include <mutex>
#include <utility>

#include <unicode/gregocal.h>

#include "platform/i18n/IcuBridge.h"

namespace platform {

namespace {

// One row of the unit table. The member pointer lets a single loop store any unit's value in its
// own DateComponents field.
struct FieldOfUnit {
    CalendarUnit unit;
    UCalendarDateFields field;
    std::optional<long> DateComponents::*member;
};

// Larger units first: the order in which differences are counted.
constexpr FieldOfUnit kFields[] = {
    {CalendarUnit::Year, UCAL_YEAR, &DateComponents::year},
    {CalendarUnit::Month, UCAL_MONTH, &DateComponents::month},
    {CalendarUnit::WeekOfYear, UCAL_WEEK_OF_YEAR, &DateComponents::weekOfYear},
    {CalendarUnit::Day, UCAL_DATE, &DateComponents::day},
    {CalendarUnit::Weekday, UCAL_DAY_OF_WEEK, &DateComponents::weekday},
    {CalendarUnit::WeekdayOrdinal, UCAL_DAY_OF_WEEK_IN_MONTH, &DateComponents::weekdayOrdinal},
    {CalendarUnit::Hour, UCAL_HOUR_OF_DAY, &DateComponents::hour},
    {CalendarUnit::Minute, UCAL_MINUTE, &DateComponents::minute},
    {CalendarUnit::Second, UCAL_SECOND, &DateComponents::second},
};

}  // namespace

// The mutex guards both the calendar and the zone, which setTimeZone changes together.
struct Calendar::Impl {
    Impl(std::unique_ptr<icu::Calendar> calendar, TimeZone zone)
        : calendar(std::move(calendar)), zone(std::move(zone)) {}

    std::mutex mutex;
    std::unique_ptr<icu::Calendar> calendar;  // null when ICU could not make one
    TimeZone zone;
};

namespace {

// Builds the ICU calendar with the current locale's rules, read once here: a later change of the
// current locale does not reach calendars already made. Returns nullptr when ICU reports an error.
std::unique_ptr<icu::Calendar> makeCalendar(bool gregorian, const TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu_bridge::toIcu(Locale::current().identifier());
    auto icuZone = icu_bridge::toIcuZone(zone.name());
    // getGMT returns a shared object owned by ICU, so the calendar needs a clone it can own. An
    // unknown zone name therefore counts in GMT.
    if (!icuZone) icuZone.reset(icu::TimeZone::getGMT()->clone());
    std::unique_ptr<icu::Calendar> calendar;
    if (gregorian) {
        calendar = std::make_unique<icu::GregorianCalendar>(icuZone.release(), locale, status);
    } else {
        // As in the branch above, ICU takes ownership of the raw zone pointer, hence release()
        // rather than get().
        calendar.reset(icu::Calendar::createInstance(icuZone.release(), locale, status));
    }
    if (U_FAILURE(status)) return nullptr;
    // Lenient mode makes out-of-range fields roll over instead of failing: 32 January becomes 1
    // February.
    calendar->setLenient(true);
    // When clocks jump from 02:00 to 03:00, a wall time of 02:30 is read with the earlier offset
    // and comes out as 03:30.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    return calendar;
}

}  // namespace

Calendar::Calendar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Calendar Calendar::currentCalendar() {
    TimeZone zone = TimeZone::defaultTimeZone();
    return Calendar(std::make_unique<Impl>(makeCalendar(false, zone), zone));
}

Calendar Calendar::gregorianCalendar() {
    TimeZone zone = TimeZone::defaultTimeZone();
    return Calendar(std::make_unique<Impl>(makeCalendar(true, zone), zone));
}

Calendar::~Calendar() = default;

Calendar::Calendar(const Calendar& other) {
    std::lock_guard lock(other.impl_->mutex);
    // The clone carries the ICU calendar's zone and settings, and gives the copy its own state to
    // change. A missing calendar stays missing in the copy.
    std::unique_ptr<icu::Calendar> copy(other.impl_->calendar ? other.impl_->calendar->clone() : nullptr);
    impl_ = std::make_unique<Impl>(std::move(copy), other.impl_->zone);
}

Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) {
        // The copy is completed under the other object's lock before anything here changes; the
        // old state is then destroyed along with the temporary.
        Calendar copy(other);
        impl_.swap(copy.impl_);
    }
    return *this;
}

TimeZone Calendar::timeZone() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->zone;
}

void Calendar::setTimeZone(TimeZone zone) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->calendar) {
        // The ICU object takes ownership of the new zone, so its pointer is released to it.
        if (auto icuZone = icu_bridge::toIcuZone(zone.name())) impl_->calendar->adoptTimeZone(icuZone.release());
    }
    impl_->zone = std::move(zone);
}

DateComponents Calendar::components(CalendarUnit units, Date date) const {
    DateComponents out;
    std::lock_guard lock(impl_->mutex);
    auto* calendar = impl_->calendar.get();
    if (!calendar) return out;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(icu_bridge::toUDate(date), status);
    if (U_FAILURE(status)) return out;
    for (const auto& f : kFields) {
        if (!hasUnit(units, f.unit)) continue;
        long value = calendar->get(f.field, status);
        // Drops the components gathered so far, so a caller gets no half-filled result.
        if (U_FAILURE(status)) return DateComponents{};
        if (f.field == UCAL_MONTH) value += 1;  // ICU counts months from 0
        out.*f.member = value;
    }
    return out;
}

// Matches one unit exactly. A combination such as Year | Month equals no row of the table, so it
// gives 0.
long Calendar::component(CalendarUnit unit, Date date) const {
    DateComponents c = components(unit, date);
    for (const auto& f : kFields) {
        if (f.unit == unit) return (c.*f.member).value_or(0);
    }
    return 0;
}

std::optional<Date> Calendar::dateFromComponents(const DateComponents& c) const {
    std::lock_guard lock(impl_->mutex);
    auto* calendar = impl_->calendar.get();
    if (!calendar) return std::nullopt;
    // The ICU object still holds the fields of the previous query; without clearing, they would
    // fill in for components missing here.
    calendar->clear();
    // Set in this order so that a given day of month wins over week-based fields.
    auto set = [&](UCalendarDateFields field, const std::optional<long>& value, long shift = 0) {
        // The shift turns months counted from 1 into ICU's count from 0. March is stored as 2, and
        // month 14 as 13, which lenient mode reads as February of the next year.
        if (value) calendar->set(field, static_cast<int32_t>(*value + shift));
    };
    set(UCAL_YEAR, c.year);
    set(UCAL_MONTH, c.month, -1);
    set(UCAL_WEEK_OF_YEAR, c.weekOfYear);
    set(UCAL_DAY_OF_WEEK, c.weekday);
    set(UCAL_DAY_OF_WEEK_IN_MONTH, c.weekdayOrdinal);
    set(UCAL_DATE, c.day);
    set(UCAL_HOUR_OF_DAY, c.hour.value_or(0));
    set(UCAL_MINUTE, c.minute.value_or(0));
    set(UCAL_SECOND, c.second.value_or(0));
    UErrorCode status = U_ZERO_ERROR;
    // ICU combines the fields only at this call, so components that cannot be resolved are
    // reported here and not by set.
    UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return icu_bridge::fromUDate(millis);
}

// The calendar starts at from and is moved toward to, one unit at a time. From 15 January to 20
// March, Month and Day give 2 months, which leads to 15 March, and then 5 days. Asking for Day
// alone in 2023 gives 64.
DateComponents Calendar::components(CalendarUnit units, Date from, Date to) const {
    DateComponents out;
    std::lock_guard lock(impl_->mutex);
    auto* calendar = impl_->calendar.get();
    if (!calendar) return out;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(icu_bridge::toUDate(from), status);
    UDate target = icu_bridge::toUDate(to);
    for (const auto& f : kFields) {
        if (!hasUnit(units, f.unit)) continue;
        // fieldDifference moves the calendar on by the count it returns.
        out.*f.member = calendar->fieldDifference(target, f.field, status);
    }
    // ICU calls given a failed status do nothing, so one test here covers both setTime and the
    // counts.
    if (U_FAILURE(status)) return DateComponents{};
    return out;
}

}  // namespace platform

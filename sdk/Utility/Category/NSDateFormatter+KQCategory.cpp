/*
 * Builds date formatters in layers: the base one takes the current locale and default time zone,
 * and the other two set a pattern on top of it.
 */
#include "Utility/Category/NSDateFormatter+KQCategory.h"

platform::DateFormatter kq_dateFormatter() {
    platform::DateFormatter formatter;
    formatter.setLocale(platform::Locale::current());
    formatter.setTimeZone(platform::TimeZone::defaultTimeZone());
    return formatter;
}

platform::DateFormatter kq_dateFormatterWithFormat(const std::string& format) {
    platform::DateFormatter formatter = kq_dateFormatter();
    formatter.setDateFormat(format);
    return formatter;
}

platform::DateFormatter kq_defaultDateFormatter() {
    return kq_dateFormatterWithFormat("yyyy-MM-dd HH:mm:ss");
}

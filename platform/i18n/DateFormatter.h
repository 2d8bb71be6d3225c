#pragma once
// Formats and parses dates with Unicode date-format patterns ("yyyy-MM-dd HH:mm:ss").
// A new formatter takes the current locale and the device's time zone. One formatter may be
// used from several threads.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/i18n/Date.h"
#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"

namespace platform {

class DateFormatter {
public:
    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter& other);
    DateFormatter& operator=(const DateFormatter& other);

    std::string dateFormat() const;
    void setDateFormat(std::string pattern);
    Locale locale() const;
    void setLocale(Locale locale);
    TimeZone timeZone() const;
    void setTimeZone(TimeZone zone);

    // The date as text in the pattern; "" with no pattern.
    std::string stringFromDate(Date date) const;
    // The date the whole text stands for in the pattern; nullopt when it does not parse.
    // A wall time that daylight-saving time skips is taken with the offset before the change.
    std::optional<Date> dateFromString(std::string_view text) const;

    // The locale's best pattern for a template of pattern letters ("j" gives the locale's
    // hour: "h a" for a 12-hour clock, "HH" for a 24-hour one); nullopt when none results.
    static std::optional<std::string> dateFormatFromTemplate(std::string_view tmpl,
                                                             const Locale& locale);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

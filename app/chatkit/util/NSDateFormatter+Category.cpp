/*
 * Makes date formatters and returns them by value, leaving none cached here; a caller that formats
 * many dates can keep one and reuse it.
 */
#include "chatkit/util/NSDateFormatter+Category.h"

namespace chatkit {

platform::DateFormatter dateFormatter() { return platform::DateFormatter(); }

platform::DateFormatter dateFormatterWithFormat(const std::string& pattern) {
    platform::DateFormatter formatter;
    formatter.setDateFormat(pattern);
    return formatter;
}

platform::DateFormatter defaultDateFormatter() { return dateFormatterWithFormat("yyyy-MM-dd HH:mm:ss"); }

}  // namespace chatkit

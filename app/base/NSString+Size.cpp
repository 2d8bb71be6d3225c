/*
 * Measures wrapped text, and words a publish time by comparing it with the clock.
 */
#include "base/NSString+Size.h"

#include "platform/foundation/LenientNumber.h"
#include "platform/i18n/Date.h"
#include "platform/ui/NSStringDrawing.h"
#include "base/NSString+TimeString.h"

using namespace ui;

CGSize sizeWithFontMaxSize(const std::string& text, const UIFont& font, CGSize maxSize) {
    TextAttributes attributes;
    attributes.font = font;
    return boundingRectWithSize(text, maxSize, NSStringDrawingUsesLineFragmentOrigin, attributes).size;
}

std::string stringWithLatestPublish(const std::string& timeStamp) {
    // Both instants are seconds since 1970 and compare directly; the device's zone enters through
    // startOfToday() and the formatter.
    const double t = platform::leadingDouble(timeStamp);
    const double now = platform::Date::now().timeIntervalSince1970();
    return formatTimeInDeviceZone(t, t >= startOfToday(now) + 28800 ? "今天 HH:mm" : "M月d日 HH:mm");
}

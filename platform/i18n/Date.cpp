/*
 * Takes the present time from the current Clock for Date's now-based methods.
 */
#include "platform/i18n/Date.h"

#include "platform/Clock.h"

namespace platform {

Date Date::now() { return Date(Clock::current()->secondsSince1970()); }

double Date::timeIntervalSinceNow() const { return timeIntervalSinceDate(now()); }

}  // namespace platform

/*
 * Looks up a text by key in the main bundle and fills its "%@" markers from a list.
 */
#include "base/AppStrings.h"

#include "platform/foundation/Bundle.h"

std::string appString(const std::string& key) {
    return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

std::string fillFormat(std::string format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0, from = 0;
    // The search runs over the format, not the output, so inserted text is not scanned again.
    // Surplus arguments are ignored.
    for (std::size_t at; (at = format.find("%@", from)) != std::string::npos; from = at + 2) {
        out.append(format, from, at - from);
        if (next < arguments.size()) out += arguments[next];
        ++next;
    }
    out.append(format, from, std::string::npos);
    return out;
}

std::string appFormat(const std::string& key, const std::vector<std::string>& arguments) {
    return fillFormat(appString(key), arguments);
}

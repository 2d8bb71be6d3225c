/*
 * Reads the background video's settings from a bundled property list, where a missing file, a
 * missing key or a value of the wrong type ends as an empty string or false.
 */
#include "accounts/STLVideoFunctions.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

namespace {

std::string textOf(const char* key) {
    const auto info = STLVideoFunctions::getUrlInfo();
    if (!info) return {};
    const auto found = info->find(key);
    return found != info->end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<platform::Value> STLVideoFunctions::getUrlInfo() {
    const auto path = platform::Bundle::mainBundle()->pathForResource(kSettingsName, kSettingsType);
    if (!path) return std::nullopt;
    auto values = platform::PropertyList::readFile(*path);
    if (!values || !values->is_object()) return std::nullopt;
    return values;
}

std::string STLVideoFunctions::getVideoUrl() { return textOf("Url"); }

std::string STLVideoFunctions::getVideoType() { return textOf("Type"); }

bool STLVideoFunctions::getLoopMode() {
    const auto info = getUrlInfo();
    if (!info) return false;
    const auto found = info->find("Mode Loop");
    // Only a real boolean counts, so the number 1 or the text "YES" leaves looping off.
    return found != info->end() && found->is_boolean() && found->get<bool>();
}

#pragma once
// An error of the location stand-ins: the location domain, a code, a description and the
// user-info entries a screen may show (the recovery suggestion).
#include <cstdint>
#include <string>

#include "platform/Value.h"

namespace platform {

inline constexpr const char* kCLErrorDomain = "kCLErrorDomain";
inline constexpr const char* NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";

enum CLError : std::int64_t {
    kCLErrorLocationUnknown = 0,
    kCLErrorDenied = 1,
    kCLErrorNetwork = 2,
    kCLErrorGeocodeFoundNoResult = 8,
    kCLErrorGeocodeCanceled = 10,
};

struct CLLocationError {
    std::string domain = kCLErrorDomain;
    std::int64_t code = 0;
    std::string description;
    Value userInfo = Value::object();

    // The user-info's recovery suggestion, "" without one.
    std::string recoverySuggestion() const {
        const auto it = userInfo.find(NSLocalizedRecoverySuggestionErrorKey);
        return it != userInfo.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
};

}  // namespace platform

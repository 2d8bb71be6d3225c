#pragma once
// The record of calls the app makes to the outside services' client stand-ins (WeChat, SMS
// verification, social sharing, push): in order, with their arguments. Secrets are recorded
// only as "(set)" or "(missing)". Nothing leaves the process. Thread-safe.
#include <functional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace platform::services {

struct ServiceCall {
    std::string name;  // "WXApi.registerApp"
    Value arguments;   // an object
};

class ServiceCallLog {
public:
    static void record(std::string name, Value arguments);
    static std::vector<ServiceCall> calls();
    static std::vector<std::string> names();
    static void clear();
    // Called with each call as it is recorded (tests look at the app at that moment).
    static void setObserver(std::function<void(const ServiceCall&)> observer);
    // How a secret is recorded.
    static const char* secret(const std::string& value) { return value.empty() ? "(missing)" : "(set)"; }
};

}  // namespace platform::services

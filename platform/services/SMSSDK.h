#pragma once
// The SMS verification client stand-in: registration, recorded (the secret as "(set)").
#include <string>

namespace platform::services {

class SMSSDK {
public:
    static void registerApp(const std::string& appKey, const std::string& appSecret);
};

}  // namespace platform::services

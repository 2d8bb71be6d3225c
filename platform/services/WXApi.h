#pragma once
// The WeChat client stand-in: registration and URL hand-over, recorded. Main thread.
#include <memory>
#include <string>

namespace platform::services {

class WXApiDelegate {
public:
    virtual ~WXApiDelegate() = default;
};

class WXApi {
public:
    static bool registerApp(const std::string& appId);
    // Whether the URL is a WeChat callback ("wx...://").
    static bool handleOpenURL(const std::string& url, const std::shared_ptr<WXApiDelegate>& delegate);
    static const std::string& registeredAppId();
};

}  // namespace platform::services

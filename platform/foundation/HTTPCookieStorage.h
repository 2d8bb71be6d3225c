#pragma once
// The shared cookie store and the shared URL response cache of the app's HTTP clients and web
// views. Thread-safe.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct HTTPCookie {
    std::string name, value, domain, path;
};

class HTTPCookieStorage {
public:
    static HTTPCookieStorage& sharedHTTPCookieStorage();
    std::vector<HTTPCookie> cookies() const;
    // Replaces a cookie of the same name, domain and path.
    void setCookie(const HTTPCookie& cookie);
    void deleteCookie(const HTTPCookie& cookie);

private:
    mutable std::mutex mutex_;
    std::vector<HTTPCookie> cookies_;
};

class URLCache {
public:
    static URLCache& sharedURLCache();
    void storeCachedResponse(const std::string& url, std::string body);
    std::size_t count() const;
    void removeAllCachedResponses();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> responses_;
};

}  // namespace platform

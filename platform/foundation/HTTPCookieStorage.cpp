/*
 * Holds cookies and response bodies in two separate in-memory stores, each a list guarded by its
 * own mutex. Storing an item first removes the one it replaces, under the same lock, so other
 * threads never see both or neither, and the newest item is last.
 */
#include "platform/foundation/HTTPCookieStorage.h"

#include <algorithm>

#include "platform/NeverDestroyed.h"

namespace platform {

namespace {
// Name, domain and path identify a cookie; a cookie that differs only in other fields replaces the
// stored one.
bool same(const HTTPCookie& a, const HTTPCookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}
}  // namespace

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage() {
    static NeverDestroyed<HTTPCookieStorage> storage;
    return *storage;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can go through it without the lock.
    return cookies_;
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const HTTPCookie& c) { return same(c, cookie); });
    cookies_.push_back(cookie);
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const HTTPCookie& c) { return same(c, cookie); });
}

URLCache& URLCache::sharedURLCache() {
    static NeverDestroyed<URLCache> cache;
    return *cache;
}

void URLCache::storeCachedResponse(const std::string& url, std::string body) {
    std::lock_guard lock(mutex_);
    std::erase_if(responses_, [&](const auto& r) { return r.first == url; });
    responses_.emplace_back(url, std::move(body));
}

std::size_t URLCache::count() const {
    std::lock_guard lock(mutex_);
    return responses_.size();
}

void URLCache::removeAllCachedResponses() {
    std::lock_guard lock(mutex_);
    responses_.clear();
}

}  // namespace platform

#pragma once
// Where web views get their pages. The default fetches over the platform's HTTP client on a
// global queue, from loopback addresses only: another host fails without connecting
// (NSURLErrorCannotFindHost), a refused or broken exchange fails with the HTTP layer's text,
// and any HTTP reply (an error page too) is a page. Tests may install a table of addresses
// instead. `done` may run on any thread. Thread-safe.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/Error.h"

namespace ui {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr long NSURLErrorCancelled = -999;
inline constexpr long NSURLErrorTimedOut = -1001;
inline constexpr long NSURLErrorCannotFindHost = -1003;
inline constexpr long NSURLErrorCannotConnectToHost = -1004;

struct WebPage {
    long status = 200;
    std::string html;
};
using WebResult = std::variant<WebPage, platform::Error>;

class WebContent {
public:
    virtual ~WebContent() = default;
    virtual void load(const std::string& url, std::function<void(WebResult)> done) = 0;

    // The provider in force (the loopback fetch unless one was installed); null restores it.
    static std::shared_ptr<WebContent> current();
    static void install(std::shared_ptr<WebContent> provider);
};

class LoopbackWebContent : public WebContent {
public:
    void load(const std::string& url, std::function<void(WebResult)> done) override;
};

// Pages by address; any other address fails with NSURLErrorCannotFindHost. Answers on a
// global queue.
class WebContentTable : public WebContent {
public:
    void setPage(const std::string& url, std::string html, long status = 200);
    void setFailure(const std::string& url, platform::Error error);
    void load(const std::string& url, std::function<void(WebResult)> done) override;

private:
    std::mutex mutex_;
    std::map<std::string, WebResult> pages_;
};

}  // namespace ui

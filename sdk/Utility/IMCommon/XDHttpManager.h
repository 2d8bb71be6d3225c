#pragma once
// The REST client of the messaging service. Every call is synchronous: it blocks its caller
// until the exchange (with its retries and one token refresh after HTTP 401) is over.
//
// Headers and parameters are dictionaries (platform::Value objects). Results are the reply
// body parsed as JSON, handed back even with an error. The "request" argument of the
// transfer forms is called with the request object before it starts, so a caller can keep
// it and cancel the transfer from another thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/Value.h"
#include "platform/net/HTTPRequest.h"

class KQConfigManager;
class KQHostModel;

class XDHttpManager {
public:
    using Request = platform::net::HTTPRequest;
    using RequestHandler = std::function<void(const std::shared_ptr<Request>&)>;
    using ProgressHandler = std::function<void(std::uint64_t amount, std::uint64_t total)>;

    static constexpr double kDefaultTimeout = 40;

    static std::shared_ptr<XDHttpManager> shareManager();
    explicit XDHttpManager(std::shared_ptr<KQConfigManager> configManager);

    std::optional<platform::Value> httpWithFullPath(const std::string& fullPath, std::int64_t httpMethod,
                                                    const platform::Value& headers,
                                                    const platform::Value& parameters, double timeout,
                                                    std::int32_t retryCount,
                                                    std::shared_ptr<KQError>* error);
    std::optional<platform::Value> httpWithApiAfterAppkey(const std::string& api, std::int64_t httpMethod,
                                                          const platform::Value& headers,
                                                          const platform::Value& parameters,
                                                          double timeout, std::int32_t retryCount,
                                                          std::shared_ptr<KQError>* error);
    std::optional<platform::Value> httpWithApiAfterServerAddress(
        const std::string& api, std::int64_t httpMethod, const platform::Value& headers,
        const platform::Value& parameters, double timeout, std::int32_t retryCount,
        std::shared_ptr<KQError>* error);
    // Errors carry the last HTTP status as their code (0: no reply).
    std::optional<platform::Value> synchronousWithApiAfterAppkey(
        const std::string& api, std::int64_t httpMethod, const platform::Value& headers,
        const platform::Value& parameters, double timeout, std::int64_t retryCount,
        std::shared_ptr<KQError>* error, const RequestHandler& request);
    std::optional<platform::Value> uploadWithApiAfterServerAddress(
        const std::string& api, const std::string& fileFullPath, const platform::Value& headers,
        const platform::Value& parameters, double timeout, const ProgressHandler& setProgress,
        const RequestHandler& request, std::shared_ptr<KQError>* error);
    std::optional<platform::Value> downloadWithFullPath(
        const std::string& fullPath, const std::string& saveToLocalPath, const platform::Value& headers,
        const platform::Value& parameters, double timeout, const ProgressHandler& setProgress,
        const RequestHandler& request, std::shared_ptr<KQError>* error);
    std::optional<platform::Value> downloadWithApiAfterServerAddress(
        const std::string& api, const std::string& saveToLocalPath, const platform::Value& headers,
        const platform::Value& parameters, double timeout, const ProgressHandler& setProgress,
        std::shared_ptr<KQError>* error);
    // A request built by the header and body rules, not sent; nullptr when it cannot be.
    std::shared_ptr<Request> requestWithUrl(const std::string& url, std::int64_t httpMethod,
                                            const platform::Value& headers,
                                            const platform::Value& parameters, double timeout);

    std::shared_ptr<KQError> errorForRequest(const Request* request, long responseCode,
                                             const std::optional<platform::Value>& responseDic);
    std::string httpHeaderUserAgent() const;
    static std::string _httpMethod(std::int64_t httpMethod);

    std::shared_ptr<KQConfigManager> configManager() const { return configManager_; }
    void setConfigManager(std::shared_ptr<KQConfigManager> m) { configManager_ = std::move(m); }

    // Marks a request to the REST host: an https host reached by its ip is verified against
    // its domain, and only such a request may carry the bearer token.
    static void aimAtHost(Request& request, const std::string& url, const KQHostModel* host);

private:
    enum class Base { FullPath, AfterAppkey, AfterServerAddress };
    struct Outcome {
        std::optional<platform::Value> result;
        std::shared_ptr<KQError> error;
    };
    using Send = std::function<Outcome(const platform::Value& headers)>;
    // Runs the request and classifies its reply: 2xx success, 401 error 401, otherwise
    // errorForRequest.
    Outcome exchangeOnce(Request& request);
    // The one retry-and-refresh loop: runs `send` with the caller's headers; when it ends
    // with HTTP 401, runs the token grant once and `send` again with the new token. A failed
    // grant ends the call with the grant's error (with the 401 when `keep401`).
    Outcome sendRefreshingToken(const platform::Value& headers, bool keep401, const Send& send);
    std::optional<platform::Value> general(Base base, const std::string& path, std::int64_t method,
                                           const platform::Value& headers,
                                           const platform::Value& parameters, double timeout,
                                           std::int32_t retryCount, std::shared_ptr<KQError>* error);
    std::shared_ptr<Request> _httpRequestWithPath(const std::string& url, std::int64_t method,
                                                  const platform::Value& headers,
                                                  const platform::Value& parameters, double timeout,
                                                  bool applyTimeoutOnlyWhenPositive,
                                                  std::shared_ptr<KQError>* error);
    // The caller's headers with "Host", "Content-Type" (when `contentType`) and "User-Agent"
    // added by the header rules; the bearer token only on the REST host.
    void addHeaders(Request& request, const std::string& url, const KQHostModel* host,
                    const platform::Value& headers, bool contentType);

    std::shared_ptr<KQConfigManager> configManager_;
};

/*
 * Performs blocking REST exchanges: it builds a request, sends it, parses the reply as JSON and
 * turns a failure into a KQError. The calls that send wrap one complete exchange in a lambda and
 * hand it to sendRefreshingToken, which may run it a second time with a new token after a 401. The
 * lambdas therefore build a fresh request on each run instead of reusing one. The shared state is
 * configManager_, which supplies the REST host, the token and the SDK configuration, and it must
 * be set before a request is built.
 */
#include "Utility/IMCommon/XDHttpManager.h"

#include <strings.h>

#include <filesystem>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/DNS/KQHostModel.h"
#include "Utility/utils/KQLog.h"
#include "platform/NeverDestroyed.h"
#include <mutex>

namespace {

using platform::Value;

constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

bool is2xx(long s) { return s >= 200 && s <= 299; }
bool is5xx(long s) { return s >= 500 && s <= 599; }

// A string goes out as it stands; any other value goes out as its dump() text, so the number 5
// becomes "5".
std::string headerText(const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// HTTP field names ignore case, so a caller's "content-type" also keeps the default from being
// added. Anything but a dictionary counts as having no headers.
bool hasHeader(const Value& headers, const char* name) {
    if (!headers.is_object()) return false;
    for (auto& [k, v] : headers.items())
        if (strcasecmp(k.c_str(), name) == 0) return true;
    return false;
}

// The name ignores case but the value must match exactly and be a string; a form content type
// followed by a charset does not count as equal.
bool headerEquals(const Value& headers, const char* name, const char* value) {
    if (!headers.is_object()) return false;
    for (auto& [k, v] : headers.items())
        if (strcasecmp(k.c_str(), name) == 0 && v.is_string() && v.get<std::string>() == value)
            return true;
    return false;
}

bool startsWithIgnoreCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// An empty body gives no value without reaching the parser. exchangeOnce accepts a 2xx reply
// without a value as success, while synchronousWithApiAfterAppkey reports it as an error.
std::optional<Value> parseBody(const platform::net::HTTPRequest& r) {
    if (r.responseData().empty()) return std::nullopt;
    return platform::parseJSON(r.responseString());
}

// Keys and values percent-encoded, "k=v" pairs joined with "&", in the dictionary's order.
std::string formBody(const Value& parameters) {
    std::string body;
    for (auto& [k, v] : parameters.items()) {
        // The null check stands before the separator, so a skipped key leaves no stray "&": {"a":
        // null, "b": 1} gives "b=1".
        if (v.is_null()) continue;
        if (!body.empty()) body += "&";
        body += platform::net::HTTPRequest::percentEncode(k) + "=" +
                platform::net::HTTPRequest::percentEncode(headerText(v));
    }
    return body;
}

}  // namespace

// The first call creates the instance around the shared configuration manager, and C++ initialises
// the local static once even when first calls race.
std::shared_ptr<XDHttpManager> XDHttpManager::shareManager() {
    static platform::NeverDestroyed<std::shared_ptr<XDHttpManager>> instance(
        std::make_shared<XDHttpManager>(KQConfigManager::shareManager()));  // queued work may still use it at exit
    return *instance;
}

XDHttpManager::XDHttpManager(std::shared_ptr<KQConfigManager> configManager)
    : configManager_(std::move(configManager)) {}

// Works without a configuration manager by falling back to the shared SDK configuration. With no
// version set, the text ends after its trailing space.
std::string XDHttpManager::httpHeaderUserAgent() const {
    auto config = configManager_ ? configManager_->sdkConfig() : KQSDKConfigModel::shareSDKConfig();
    return "Tessavo-SDK(iOS) " + config->sdkVersion().value_or("");
}

// 0 and unknown numbers, such as 7, fall through to GET, for which _httpRequestWithPath sets no
// body.
std::string XDHttpManager::_httpMethod(std::int64_t m) {
    switch (m) {
        case 1: return "PUT";
        case 2: return "DELETE";
        case 3: return "POST";
        default: return "GET";
    }
}

// The order of the checks decides the result: the two known server texts win, then a failed
// connection, then whatever other text the server gave. A reply of {"error": "not_found"} thus
// becomes KQErrorFailure with "not_found" as its text, and a reply without an "error" string ends
// in the last line.
std::shared_ptr<KQError> XDHttpManager::errorForRequest(const Request* request, long,
                                                        const std::optional<Value>& dic) {
    std::string serverError;
    if (dic && dic->is_object()) {
        auto it = dic->find("error");
        if (it != dic->end() && it->is_string()) serverError = it->get<std::string>();
    }
    if (serverError == "invalid_grant")
        return KQError::errorWithCodeAndKey(KQErrorAuthenticationFailure, "KQErrorAuthenticationFailure");
    // This code also ends the retry loop in general, even when the status is 5xx.
    if (serverError == "connection refused")
        return KQError::errorWithCodeAndKey(KQErrorRequestRefused, "KQErrorRequestRefused");
    if (request && request->errorDescription() == Request::kConnectionFailureDescription)
        return KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorRequestRefused");
    if (!serverError.empty()) return KQError::errorWithCode(KQErrorFailure, serverError);
    return KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorRequestRefused");
}

namespace {

// Whether the address lies on the host: "<protocol>://<ip or domain>" followed by a path,
// a query or nothing.
bool isOnHost(const std::string& url, const KQHostModel& host) {
    // The character after the base must end the address or begin a path or query. Without this
    // check a longer host name that merely starts with the base would pass as the REST host and
    // receive the bearer token.
    auto onBase = [&](const std::string& base) {
        return startsWithIgnoreCase(url, base) &&
               (url.size() == base.size() || url[base.size()] == '/' || url[base.size()] == '?');
    };
    // An address matches by serverPath() or by protocol and domain, since callers may hold either
    // form. Each form is tried only when its name is set.
    if (!host.hostName().empty() && onBase(host.serverPath())) return true;
    return !host.domain().empty() && onBase(host.protocol() + "://" + host.domain());
}

// Covers just the Bearer scheme; an Authorization header of another scheme is passed on to
// whatever host the URL names.
bool isBearer(const std::string& name, const std::string& value) {
    return strcasecmp(name.c_str(), "Authorization") == 0 && startsWithIgnoreCase(value, "Bearer");
}

}  // namespace

// Leaves the request unmarked when the host is null, does not use https or has no domain, or when
// the URL lies elsewhere.
void XDHttpManager::aimAtHost(Request& request, const std::string& url, const KQHostModel* host) {
    if (host && host->isUseHttps() && !host->domain().empty() && isOnHost(url, *host))
        request.setServerName(host->domain());
}

// Defaults are added just where the caller gave no header of that name, so the caller's value
// stands. The caller's own headers follow, minus a bearer token bound for another host.
void XDHttpManager::addHeaders(Request& request, const std::string& url, const KQHostModel* host,
                               const Value& headers, bool contentType) {
    // A null host makes this false, so the bearer token is then dropped whatever the URL.
    const bool restHost = host && isOnHost(url, *host);
    aimAtHost(request, url, host);
    if (headers.is_object() && !headers.empty()) {
        // A request addressed by ip still has to name the domain the server answers for. This
        // happens only beside caller headers; the branch for empty headers adds no Host.
        if (!hasHeader(headers, "Host") && restHost && host->isUseHttps() && !host->domain().empty())
            request.addRequestHeader("Host", host->domain());
        // Uploads and downloads pass contentType as false and get a Content-Type from here only if
        // the caller supplies one.
        if (contentType && !hasHeader(headers, "Content-Type"))
            request.addRequestHeader("Content-Type", "application/json");
        if (!hasHeader(headers, "User-Agent"))
            request.addRequestHeader("User-Agent", httpHeaderUserAgent());
        for (auto& [k, v] : headers.items()) {
            std::string value = headerText(v);
            if (!restHost && isBearer(k, value)) continue;  // the token goes to the REST host only
            request.addRequestHeader(k, value);
        }
    } else {
        if (contentType) request.addRequestHeader("Content-Type", "application/json");
        request.addRequestHeader("User-Agent", httpHeaderUserAgent());
    }
}

// Builds a request without sending it. On failure it returns nullptr and, if error is not null,
// stores the reason there.
std::shared_ptr<XDHttpManager::Request> XDHttpManager::_httpRequestWithPath(
    const std::string& url, std::int64_t method, const Value& headers, const Value& parameters,
    double timeout, bool applyTimeoutOnlyWhenPositive, std::shared_ptr<KQError>* error) {
    if (!Request::isValidURL(url)) {
        if (error) *error = KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI");
        return nullptr;
    }
    std::shared_ptr<KQError> hostError;
    // The host is needed even for a full URL, because addHeaders compares the two to decide about
    // Host and the token. A failed lookup therefore stops requests to other servers as well.
    auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
    if (hostError) {
        if (error) *error = hostError;
        return nullptr;
    }
    auto request = std::make_shared<Request>(url);
    std::string methodName = _httpMethod(method);
    request->setRequestMethod(methodName);
    // This repeat after a time-out belongs to the request itself and comes on top of the callers'
    // retry counts.
    request->setNumberOfTimesToRetryOnTimeout(1);
    // Two time-out rules: requestWithUrl leaves the request's own default in place for 0 or less,
    // while the sending calls turn a negative value into 40 and pass 0 on. So -1 gives 40, 0 gives
    // 0 and 10 gives 10.
    if (applyTimeoutOnlyWhenPositive) {
        if (timeout > 0) request->setTimeOutSeconds(timeout);
    } else {
        request->setTimeOutSeconds(timeout < 0 ? kDefaultTimeout : timeout);
    }
    // Certificates are always verified (HTTPRequest has no switch to turn that off).
    addHeaders(*request, url, host.get(), headers, true);
    // The caller's Content-Type chooses the encoding: {"a": 1} is sent as "a=1" under the form
    // type and as JSON text otherwise.
    const bool form = headerEquals(headers, "Content-Type", kFormContentType);
    // A GET gets no body and its parameters are not added to the URL, so the caller must put any
    // query into the URL itself.
    if (parameters.is_object() && !parameters.empty() && methodName != "GET") {
        std::string body = form ? formBody(parameters) : platform::toJSONString(parameters);
        request->setPostBody(platform::dataFromString(body));
    }
    return request;
}

// Passes no error pointer, so a nullptr result does not tell an invalid URL from a failed host
// lookup.
std::shared_ptr<XDHttpManager::Request> XDHttpManager::requestWithUrl(const std::string& url,
                                                                      std::int64_t method,
                                                                      const Value& headers,
                                                                      const Value& parameters,
                                                                      double timeout) {
    return _httpRequestWithPath(url, method, headers, parameters, timeout, true, nullptr);
}

XDHttpManager::Outcome XDHttpManager::exchangeOnce(Request& request) {
    request.startSynchronous();
    const long status = request.responseStatusCode();
    // Parsed before the status is judged, because errorForRequest reads the server's "error" text
    // from it and the caller gets the body even with an error.
    auto result = parseBody(request);
    // Must come before errorForRequest: a 401 whose body says "invalid_grant" would otherwise
    // become an authentication failure, and sendRefreshingToken would not start a grant.
    if (status == 401) return {result, KQError::errorWithCodeAndKey(KQErrorUnauthorized, "error.Unauthorized")};
    // A request that reports failure is an error even if a 2xx status had already arrived.
    if (!is2xx(status) || request.failed()) return {result, errorForRequest(&request, status, result)};
    return {result, nullptr};
}

// Runs send at most twice. The second outcome is final, so another 401 is returned and starts no
// further grant.
XDHttpManager::Outcome XDHttpManager::sendRefreshingToken(const Value& headers, bool keep401,
                                                          const Send& send) {
    // A dictionary is needed even when the caller gave no headers, so that the new token can be
    // stored in it below.
    Value copied = headers.is_object() ? headers : Value::object();
    Outcome outcome = send(copied);
    if (!outcome.error) return outcome;
    KQLog("- error: %s", outcome.error->description().c_str());
    // The grant's own 401 starts no other grant.
    if (outcome.error->errorCode() != KQErrorUnauthorized || KQConfigManager::isGrantingTokenOnThisThread())
        return outcome;
    std::shared_ptr<KQError> grantError;
    configManager_->fetchTokenFromServerWithError(&grantError);
    if (grantError) {
        // Without keep401 the 401 reply's body is discarded along with its error; with it, both
        // stay as the first send returned them.
        if (!keep401) outcome = {std::nullopt, grantError};
        return outcome;
    }
    // Replaces the token the server has just refused; the other headers are repeated unchanged.
    copied["Authorization"] = configManager_->restToken();
    outcome = send(copied);
    if (outcome.error) KQLog("- error: %s", outcome.error->description().c_str());
    return outcome;
}

// The retry loop lives inside the lambda, so a token refresh starts it afresh. With retryCount 3,
// replies of 503, 503, 401 are followed by a grant and up to three more requests, six in total.
std::optional<Value> XDHttpManager::general(Base base, const std::string& path, std::int64_t method,
                                            const Value& headers, const Value& parameters,
                                            double timeout, std::int32_t retryCount,
                                            std::shared_ptr<KQError>* errorOut) {
    // Clamps to 1 through 3: 0 and -1 give one attempt, 5 gives three.
    const int attempts = retryCount <= 0 ? 1 : (retryCount > 3 ? 3 : retryCount);
    auto outcome = sendRefreshingToken(headers, false, [&](const Value& copied) -> Outcome {
        std::shared_ptr<KQError> error;
        std::string url = path;
        if (base != Base::FullPath) {
            // Looked up inside the lambda, so the send after a token grant uses the host as it is
            // then.
            auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &error);
            if (error) return {std::nullopt, error};
            std::string prefix = !host ? std::string()
                                 : base == Base::AfterAppkey ? host->serverAppkeyPath()
                                                             : host->serverPath();
            // The slash is added here; a path that begins with one would produce two.
            url = prefix + "/" + path;
        }
        for (int remaining = attempts;;) {
            auto request = _httpRequestWithPath(url, method, copied, parameters, timeout, false, &error);
            // An invalid URL or a failed host lookup ends the call at once and uses no further
            // attempts.
            if (!request) return {std::nullopt, error};
            auto outcome = exchangeOnce(*request);
            // A 401 leaves the loop at once, since repeating the same token would not help;
            // sendRefreshingToken takes over.
            if (!outcome.error || outcome.error->errorCode() == KQErrorUnauthorized) return outcome;
            // Repeats just 5xx replies, without a pause. With two attempts, 503 and 503 make two
            // requests, while a 404 makes one.
            if (--remaining <= 0 || outcome.error->errorCode() == KQErrorRequestRefused ||
                !is5xx(request->responseStatusCode()))
                return outcome;
        }
    });
    if (errorOut) *errorOut = outcome.error;
    return outcome.result;
}

std::optional<Value> XDHttpManager::httpWithFullPath(const std::string& fullPath, std::int64_t m,
                                                     const Value& headers, const Value& parameters,
                                                     double timeout, std::int32_t retryCount,
                                                     std::shared_ptr<KQError>* error) {
    return general(Base::FullPath, fullPath, m, headers, parameters, timeout, retryCount, error);
}

std::optional<Value> XDHttpManager::httpWithApiAfterAppkey(const std::string& api, std::int64_t m,
                                                           const Value& headers,
                                                           const Value& parameters, double timeout,
                                                           std::int32_t retryCount,
                                                           std::shared_ptr<KQError>* error) {
    return general(Base::AfterAppkey, api, m, headers, parameters, timeout, retryCount, error);
}

std::optional<Value> XDHttpManager::httpWithApiAfterServerAddress(
    const std::string& api, std::int64_t m, const Value& headers, const Value& parameters,
    double timeout, std::int32_t retryCount, std::shared_ptr<KQError>* error) {
    return general(Base::AfterServerAddress, api, m, headers, parameters, timeout, retryCount, error);
}

// Differs from general in three ways: the error code is the HTTP status, a reply without a
// readable JSON body is an error even with 2xx, and the handler sees each request before it
// starts.
std::optional<Value> XDHttpManager::synchronousWithApiAfterAppkey(
    const std::string& api, std::int64_t m, const Value& headers, const Value& parameters,
    double timeout, std::int64_t retryCount, std::shared_ptr<KQError>* errorOut,
    const RequestHandler& requestHandler) {
    if (api.empty()) {
        if (errorOut) *errorOut = KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI");
        return std::nullopt;
    }
    std::shared_ptr<KQError> hostError;
    auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
    if (hostError) {
        if (errorOut) *errorOut = hostError;
        return std::nullopt;
    }
    // Fixed before the first send, so the retries and the send after a token grant go to the same
    // address.
    const std::string url = (host ? host->serverAppkeyPath() : std::string()) + "/" + api;
    // 0 is kept but acts like 1, because the loop makes its first request before it tests the
    // count. Negative values give 1 and 7 gives 3.
    const std::int64_t count = retryCount < 0 ? 1 : (retryCount > 3 ? 3 : retryCount);
    // Errors carry the status as their code: a refused grant keeps the 401.
    auto outcome = sendRefreshingToken(headers, true, [&](const Value& copied) -> Outcome {
        std::optional<Value> result;
        long status = 0;
        std::string failure;  // the underlying failure's description; empty = success
        for (std::int64_t remaining = count;;) {
            std::shared_ptr<KQError> buildError;
            auto request = _httpRequestWithPath(url, m, copied, parameters, timeout, false, &buildError);
            // Status 0 marks that nothing was sent in this attempt and becomes the error's code.
            if (!request) {
                status = 0;
                failure = buildError ? buildError->description() : "The request could not be made.";
                break;
            }
            // Called again for each retry and after a token refresh. A caller that keeps the
            // request for cancelling must replace the earlier one each time.
            if (requestHandler) requestHandler(request);
            request->startSynchronous();
            status = request->responseStatusCode();
            // Forgets the previous attempt's failure; otherwise a 200 after a 503 would still be
            // reported as an error.
            failure.clear();
            result = parseBody(*request);
            // A 204 with an empty body ends here and is reported as an error with code 204.
            if (!result) {
                failure = request->failed() ? request->errorDescription()
                                            : "The data couldn’t be read because it isn’t in the correct format.";
            } else if (is2xx(status)) {
                break;
            } else {
                failure = "The connection fails.";
            }
            // With a count of 2, a first 503 lowers remaining to 1 and repeats; the second stops
            // here because 1 is less than 2. A 401 stops at once so that the token can be
            // refreshed.
            if (status == 401 || remaining < 2) break;
            --remaining;
            if (!is5xx(status)) break;
        }
        if (failure.empty()) return {result, nullptr};
        // A negative status cannot serve as an HTTP code and gets its own error. Other values
        // become the code itself, and sendRefreshingToken depends on that to recognise a 401.
        return {result, status < 0 ? KQError::errorWithCodeAndKey(KQErrorServerNotReachable,
                                                                  "KQErrorServerNotReachable")
                                   : KQError::errorWithCode(status, failure)};
    });
    if (errorOut) *errorOut = outcome.error;
    return outcome.result;
}

std::optional<Value> XDHttpManager::uploadWithApiAfterServerAddress(
    const std::string& api, const std::string& fileFullPath, const Value& headers,
    const Value& parameters, double timeout, const ProgressHandler& setProgress,
    const RequestHandler& requestHandler, std::shared_ptr<KQError>* errorOut) {
    // Ends the call before any request exists, with a single progress report of (0, 0) so that a
    // progress listener also hears of it.
    auto failEarly = [&](std::shared_ptr<KQError> e) -> std::optional<Value> {
        if (setProgress) setProgress(0, 0);
        if (errorOut) *errorOut = std::move(e);
        return std::nullopt;
    };
    if (api.empty()) return failEarly(KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI"));
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as missing.
    if (fileFullPath.empty() || !std::filesystem::exists(fileFullPath, ec))
        return failEarly(KQError::errorWithCodeAndKey(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound"));
    std::shared_ptr<KQError> hostError;
    auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
    if (hostError) {
        if (errorOut) *errorOut = hostError;
        return std::nullopt;
    }
    const std::string url = (host ? host->serverPath() : std::string()) + "/" + api;
    // Unlike general, this makes one exchange per send and does not repeat 5xx replies. The file
    // is attached again to the new request after a token refresh.
    auto outcome = sendRefreshingToken(headers, false, [&](const Value& copied) -> Outcome {
        if (!Request::isValidURL(url))
            return {std::nullopt, KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI")};
        auto request = std::make_shared<Request>(url);
        request->setRequestMethod("POST");
        request->addFile(fileFullPath, "file");
        request->addRequestHeader("restrict-access", "true");
        request->setNumberOfTimesToRetryOnTimeout(1);
        request->setTimeOutSeconds(timeout < 0 ? kDefaultTimeout : timeout);
        request->setShouldContinueWhenAppEntersBackground(true);
        request->setShouldAttemptPersistentConnection(false);
        addHeaders(*request, url, host.get(), copied, false);
        // Parameters travel as form fields beside the file.
        if (parameters.is_object())
            for (auto& [k, v] : parameters.items())
                if (!v.is_null()) request->addPostValue(k, headerText(v));
        if (setProgress) request->setUploadProgressHandler(setProgress);
        // Comes last before the exchange, so the handler receives the request with its file,
        // headers and fields already set.
        if (requestHandler) requestHandler(request);
        return exchangeOnce(*request);
    });
    if (outcome.error) KQLog("-send file error:%s", outcome.error->description().c_str());
    if (errorOut) *errorOut = outcome.error;
    return outcome.result;
}

std::optional<Value> XDHttpManager::downloadWithFullPath(
    const std::string& fullPath, const std::string& saveToLocalPath, const Value& headers,
    const Value&, double, const ProgressHandler& setProgress, const RequestHandler& requestHandler,
    std::shared_ptr<KQError>* errorOut) {
    // Also catches the empty address that downloadWithApiAfterServerAddress passes for an empty
    // api.
    if (fullPath.empty() || saveToLocalPath.empty()) {
        if (errorOut)
            *errorOut = KQError::errorWithCodeAndKey(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound");
        return std::nullopt;
    }
    auto outcome = sendRefreshingToken(headers, false, [&](const Value& copied) -> Outcome {
        if (!Request::isValidURL(fullPath))
            return {std::nullopt, KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI")};
        std::shared_ptr<KQError> hostError;
        auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
        if (hostError) return {std::nullopt, hostError};
        auto request = std::make_shared<Request>(fullPath);
        request->setDownloadDestinationPath(saveToLocalPath);
        // Downloads run with the fixed default of 40.
        request->setTimeOutSeconds(kDefaultTimeout);
        request->addRequestHeader("Accept", "application/octet-stream");
        request->setShouldContinueWhenAppEntersBackground(true);
        request->setAllowResumeForFileDownloads(true);
        Value withToken = copied;
        // A download to the REST host gets the current token when the caller gave no
        // Authorization. After a refresh the headers already hold the new token, so it is left
        // alone.
        if (!hasHeader(withToken, "Authorization") && host && isOnHost(fullPath, *host))
            withToken["Authorization"] = configManager_->restToken();
        addHeaders(*request, fullPath, host.get(), withToken, false);
        if (setProgress) request->setDownloadProgressHandler(setProgress);
        if (requestHandler) requestHandler(request);
        return exchangeOnce(*request);
    });
    if (errorOut) *errorOut = outcome.error;
    return outcome.result;
}

std::optional<Value> XDHttpManager::downloadWithApiAfterServerAddress(
    const std::string& api, const std::string& saveToLocalPath, const Value& headers,
    const Value& parameters, double timeout, const ProgressHandler& setProgress,
    std::shared_ptr<KQError>* error) {
    std::string address;
    // An empty api must leave the address empty. Joined to the host it would look like a usable
    // URL and slip past the check in downloadWithFullPath, which reports
    // KQErrorAttachmentNotFound.
    if (!api.empty()) {
        std::shared_ptr<KQError> hostError;
        auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
        if (hostError) {
            if (error) *error = hostError;
            return std::nullopt;
        }
        address = (host ? host->serverPath() : std::string()) + "/" + api;
    }
    return downloadWithFullPath(address, saveToLocalPath, headers, parameters, timeout, setProgress,
                                nullptr, error);
}

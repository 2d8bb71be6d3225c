/*
 * Builds REST requests, sends them synchronously on the calling thread and turns the answer into a
 * parsed JSON body plus an error. The sending methods keep their own copy of the headers and loop
 * around the send: a 401 leads to at most one token refresh, after which the new token goes into
 * that copy and the request is built afresh. The JSON calls also have an inner loop that repeats
 * 5xx answers; uploads and downloads do not. A failed call can still return the response body, so
 * callers must judge success by the error.
 */
#include "Utility/utils/XDHttpManager.h"

#include <strings.h>

#include <filesystem>

#include "Utility/DNS/KQHostModel.h"
#include "Utility/utils/KQConfigManager.h"
#include "Utility/utils/KQLog.h"
#include <mutex>

namespace {

using platform::Value;

constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

bool is2xx(long s) { return s >= 200 && s <= 299; }
bool is5xx(long s) { return s >= 500 && s <= 599; }

// Strings go out without quotes; other values use their JSON text, so 5 becomes "5" and true
// becomes "true".
std::string headerText(const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Header names are case-insensitive in HTTP while JSON keys are not, so a plain key lookup would
// miss "content-type" and a default would be added beside it.
bool hasHeader(const Value& headers, const char* name) {
    if (!headers.is_object()) return false;
    for (auto& [k, v] : headers.items())
        if (strcasecmp(k.c_str(), name) == 0) return true;
    return false;
}

// The name is compared without regard to case, but the value must be a string and match exactly.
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

// An empty body gives nullopt before the parser is reached. general() accepts that on a 2xx,
// whereas synchronousWithApiAfterAppkey() treats it as a failure.
std::optional<Value> parseBody(const platform::net::HTTPRequest& r) {
    if (r.responseData().empty()) return std::nullopt;
    return platform::parseJSON(r.responseString());
}

// Keys and values percent-encoded, "k=v" pairs joined with "&", in the dictionary's order.
std::string formBody(const Value& parameters) {
    std::string body;
    for (auto& [k, v] : parameters.items()) {
        if (v.is_null()) continue;
        // Testing the body instead of a position keeps a stray "&" away when leading values are
        // null: a = null, b = "1", c = 2 gives "b=1&c=2".
        if (!body.empty()) body += "&";
        body += platform::net::HTTPRequest::percentEncode(k) + "=" +
                platform::net::HTTPRequest::percentEncode(headerText(v));
    }
    return body;
}

}  // namespace

// The first caller builds the manager on the shared config manager. std::call_once makes
// concurrent first callers wait, so none of them gets an empty pointer.
std::shared_ptr<XDHttpManager> XDHttpManager::shareManager() {
    static std::once_flag once;
    static auto& instance = *new std::shared_ptr<XDHttpManager>();  // never destroyed: queued work may still use it at exit
    std::call_once(once, [] {
        instance = std::make_shared<XDHttpManager>(KQConfigManager::shareManager());
    });
    return instance;
}

XDHttpManager::XDHttpManager(std::shared_ptr<KQConfigManager> configManager)
    : configManager_(std::move(configManager)) {}

std::string XDHttpManager::httpHeaderUserAgent() const {
    // Without a config manager the version comes from the shared SDK config, and a missing version
    // leaves the text ending in a space.
    auto config = configManager_ ? configManager_->sdkConfig() : KQSDKConfigModel::shareSDKConfig();
    return "Tessavo-SDK(iOS) " + config->sdkVersion().value_or("");
}

// Numbers outside 1 to 3 mean GET. Since _httpRequestWithPath() gives a GET no body, such a number
// also means the parameters are not sent.
std::string XDHttpManager::_httpMethod(std::int64_t m) {
    switch (m) {
        case 1: return "PUT";
        case 2: return "DELETE";
        case 3: return "POST";
        default: return "GET";
    }
}

// The order of the tests sets the priority: the two known server texts come first, then a
// connection failure reported by the request, then any other server text. The HTTP status plays no
// part, and the last line guarantees a non-null error, which general() relies on when it reads the
// code.
std::shared_ptr<KQError> XDHttpManager::errorForRequest(const Request* request, long,
                                                        const std::optional<Value>& dic) {
    std::string serverError;
    if (dic && dic->is_object()) {
        auto it = dic->find("error");
        if (it != dic->end() && it->is_string()) serverError = it->get<std::string>();
    }
    if (serverError == "invalid_grant")
        return KQError::errorWithCodeAndKey(KQErrorAuthenticationFailure, "KQErrorAuthenticationFailure");
    // This is the one branch that yields the code KQErrorRequestRefused, and general() stops
    // retrying on it even after a 5xx. The branches below reuse the message key but carry
    // KQErrorFailure, so they do not stop the retries.
    if (serverError == "connection refused")
        return KQError::errorWithCodeAndKey(KQErrorRequestRefused, "KQErrorRequestRefused");
    if (request && request->errorDescription() == Request::kConnectionFailureDescription)
        return KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorRequestRefused");
    if (!serverError.empty()) return KQError::errorWithCode(KQErrorFailure, serverError);
    return KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorRequestRefused");
}

// Decides whether a URL may carry the REST token. It may when it lies under the host's server path
// or under the protocol plus domain; with no host, or a host without a name, the answer is false
// and the token stays out.
bool XDHttpManager::isRestHostAddress(const std::string& url) {
    std::shared_ptr<KQError> error;
    auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &error);
    if (!host || host->hostName().empty()) return false;
    auto onBase = [&](const std::string& base) {
        // A prefix match alone would accept a longer host name. With a base ending in "abc", the
        // URLs "abc", "abc/x" and "abc?x" match, but "abcd" does not.
        return startsWithIgnoreCase(url, base) &&
               (url.size() == base.size() || url[base.size()] == '/' || url[base.size()] == '?');
    };
    if (onBase(host->serverPath())) return true;
    return !host->domain().empty() && onBase(host->protocol() + "://" + host->domain());
}

// Builds a request without starting it. Null means the URL is invalid or the REST host lookup
// failed; the reason goes to `error` when the caller passed one. The host is looked up even for a
// full URL, because its domain may be needed for the Host header.
std::shared_ptr<XDHttpManager::Request> XDHttpManager::_httpRequestWithPath(
    const std::string& url, std::int64_t method, const Value& headers, const Value& parameters,
    double timeout, bool applyTimeoutOnlyWhenPositive, std::shared_ptr<KQError>* error) {
    if (!Request::isValidURL(url)) {
        if (error) *error = KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI");
        return nullptr;
    }
    std::shared_ptr<KQError> hostError;
    auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
    if (hostError) {
        if (error) *error = hostError;
        return nullptr;
    }
    auto request = std::make_shared<Request>(url);
    std::string methodName = _httpMethod(method);
    request->setRequestMethod(methodName);
    // This is set on the request itself and is separate from the 5xx loops of the calling methods.
    request->setNumberOfTimesToRetryOnTimeout(1);
    // Two timeout rules share this code. requestWithUrl() leaves the request's own setting alone
    // for zero or negative values. The sending methods replace only negative values with
    // kDefaultTimeout, so a 0 is passed on as it is.
    if (applyTimeoutOnlyWhenPositive) {
        if (timeout > 0) request->setTimeOutSeconds(timeout);
    } else {
        request->setTimeOutSeconds(timeout < 0 ? kDefaultTimeout : timeout);
    }
    // Certificates are always verified (HTTPRequest has no switch to turn that off).

    bool form = false;
    // Worked out once from the URL, then used below to decide whether a bearer token may be copied
    // into the request.
    bool restHost = isRestHostAddress(url);
    if (headers.is_object() && !headers.empty()) {
        if (!hasHeader(headers, "Host") && host && host->isUseHttps() && !host->domain().empty())
            request->addRequestHeader("Host", host->domain());
        // Form encoding is chosen only when the caller asked for exactly that content type; a
        // missing Content-Type gets JSON, so the header and the body format agree.
        if (!hasHeader(headers, "Content-Type"))
            request->addRequestHeader("Content-Type", "application/json");
        else
            form = headerEquals(headers, "Content-Type", kFormContentType);
        if (!hasHeader(headers, "User-Agent"))
            request->addRequestHeader("User-Agent", httpHeaderUserAgent());
        for (auto& [k, v] : headers.items()) {
            std::string value = headerText(v);
            // Only values starting with "Bearer" are held back; another Authorization scheme is
            // the caller's own choice and goes to whichever host the URL names.
            if (strcasecmp(k.c_str(), "Authorization") == 0 && !restHost &&
                startsWithIgnoreCase(value, "Bearer"))
                continue;  // the token goes to the REST host only
            request->addRequestHeader(k, value);
        }
    } else {
        request->addRequestHeader("Content-Type", "application/json");
        request->addRequestHeader("User-Agent", httpHeaderUserAgent());
    }

    // Parameters of a GET are not added to the URL either, so a caller must put its query into the
    // URL itself. An empty object leaves the request without a body.
    if (parameters.is_object() && !parameters.empty() && methodName != "GET") {
        std::string body = form ? formBody(parameters) : platform::toJSONString(parameters);
        request->setPostBody(platform::dataFromString(body));
    }
    return request;
}

// Returns the request unstarted, for callers that want to run it themselves. The error pointer is
// null, so a failure shows only as a null result.
std::shared_ptr<XDHttpManager::Request> XDHttpManager::requestWithUrl(const std::string& url,
                                                                      std::int64_t method,
                                                                      const Value& headers,
                                                                      const Value& parameters,
                                                                      double timeout) {
    return _httpRequestWithPath(url, method, headers, parameters, timeout, true, nullptr);
}

// Null means success. The fetched token is not returned here; callers read it afterwards through
// restToken().
std::shared_ptr<KQError> XDHttpManager::refreshToken() {
    std::shared_ptr<KQError> error;
    configManager_->fetchTokenFromServerWithError(&error);
    return error;
}

// Two loops are nested: the inner one repeats 5xx answers, the outer one starts over after a token
// refresh. The refresh gives a full new set of attempts, so a retryCount of 3 can lead to six
// sends, for example 503, 503, 401, then three more with the new token.
std::optional<Value> XDHttpManager::general(Base base, const std::string& path, std::int64_t method,
                                            const Value& headers, const Value& parameters,
                                            double timeout, std::int32_t retryCount,
                                            std::shared_ptr<KQError>* errorOut) {
    // A copy, so that the refreshed token can be written into it without changing the caller's
    // headers. Anything that is not an object becomes an empty one.
    Value copied = headers.is_object() ? headers : Value::object();
    // retryCount counts sends, not repeats: 0 or less gives one send, 2 gives two, and 5 is cut to
    // 3.
    const int attempts = retryCount <= 0 ? 1 : (retryCount > 3 ? 3 : retryCount);
    bool refreshed = false;
    for (;;) {
        std::optional<Value> result;
        std::shared_ptr<KQError> error;
        std::string url = path;
        // The base is resolved inside the outer loop, so a pass after a token refresh uses the
        // host that is current then.
        if (base != Base::FullPath) {
            auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &error);
            if (error) {
                if (errorOut) *errorOut = error;
                return std::nullopt;
            }
            std::string prefix = !host ? std::string()
                                 : base == Base::AfterAppkey ? host->serverAppkeyPath()
                                                             : host->serverPath();
            url = prefix + "/" + path;
        }
        int remaining = attempts;
        for (;;) {
            // A request that cannot be built is not retried; `error` is already filled and is
            // reported below.
            auto request = _httpRequestWithPath(url, method, copied, parameters, timeout, false, &error);
            if (!request) break;
            request->startSynchronous();
            long status = request->responseStatusCode();
            // Clears what an earlier attempt left behind. Without it, a 503 followed by a 200
            // would return the good body together with the old error.
            error = nullptr;
            result = parseBody(*request);
            if (is2xx(status)) break;
            // Leaves the inner loop at once, since repeating the same token cannot help; the outer
            // loop deals with the refresh.
            if (status == 401) {
                error = KQError::errorWithCodeAndKey(KQErrorUnauthorized, "error.Unauthorized");
                break;
            }
            error = errorForRequest(request.get(), status, result);
            // With two attempts, the first 503 lowers remaining to 1 and goes round again; the
            // second lowers it to 0 and ends the loop. A 4xx other than 401 ends at the next test.
            if (--remaining <= 0 || error->errorCode() == KQErrorRequestRefused) break;
            if (!is5xx(status)) break;
        }
        if (error) {
            KQLog("- error: %s", error->description().c_str());
            // The flag allows one refresh per call, so a server that keeps answering 401 cannot
            // cause an endless loop. While this thread is already granting a token, no second
            // grant is started and the 401 goes to the caller.
            if (error->errorCode() == KQErrorUnauthorized && !refreshed &&
                !KQConfigManager::isGrantingTokenOnThisThread()) {
                refreshed = true;
                // A failed refresh replaces the 401: the caller sees the grant error and gets no
                // body.
                if (auto grantError = refreshToken()) {
                    if (errorOut) *errorOut = grantError;
                    return std::nullopt;
                }
                copied["Authorization"] = configManager_->restToken();
                continue;
            }
        }
        // Written on success too, so an old error in the caller's variable is cleared. With an
        // error set, the result may still hold the server's error body.
        if (errorOut) *errorOut = error;
        return result;
    }
}

// The path is used unchanged as the URL; no base is looked up for it, though building the request
// still needs the REST host lookup to succeed.
std::optional<Value> XDHttpManager::httpWithFullPath(const std::string& fullPath, std::int64_t m,
                                                     const Value& headers, const Value& parameters,
                                                     double timeout, std::int32_t retryCount,
                                                     std::shared_ptr<KQError>* error) {
    return general(Base::FullPath, fullPath, m, headers, parameters, timeout, retryCount, error);
}

// The slash between the base and `api` is added by general(), so `api` should not start with one.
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

// Differs from general() in three ways: the caller can adjust each request before it starts, a
// success needs a parsed body, and the error normally carries the HTTP status as its code. The
// loops have the same shape, with one refresh at most.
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
    const std::string url = (host ? host->serverAppkeyPath() : std::string()) + "/" + api;
    // Here 0 stays 0, yet it still sends once, because the loop tests the count only after a send.
    // So 0, 1 and negative values all mean one send, and values above 3 mean three.
    std::int64_t count = retryCount < 0 ? 1 : (retryCount > 3 ? 3 : retryCount);
    Value copied = headers.is_object() ? headers : Value::object();
    bool refreshed = false;
    for (;;) {
        std::optional<Value> result;
        long status = 0;
        std::string failure;  // the underlying failure's description; empty = success
        std::int64_t remaining = count;
        for (;;) {
            std::shared_ptr<KQError> buildError;
            auto request = _httpRequestWithPath(url, m, copied, parameters, timeout, false, &buildError);
            if (!request) {
                // Zero instead of a negative number keeps this from being reported as an
                // unreachable server further down.
                status = 0;
                failure = buildError ? buildError->description() : "The request could not be made.";
                break;
            }
            // Runs before the start, while settings can still be changed. It is called again for
            // each retry with a new request object, so a caller keeping the pointer for cancelling
            // must replace the old one.
            if (requestHandler) requestHandler(request);
            request->startSynchronous();
            status = request->responseStatusCode();
            failure.clear();
            result = parseBody(*request);
            // A missing body counts as a failure even with a 2xx status. The text then comes from
            // the request if the transfer failed, otherwise it is the fixed format message.
            if (!result) {
                failure = request->failed() ? request->errorDescription()
                                            : "The data couldn’t be read because it isn’t in the correct format.";
            } else if (is2xx(status)) {
                break;
            } else {
                failure = "The connection fails.";
            }
            // With a count of 3 and constant 503 answers, remaining goes 3, 2, 1 and the third
            // send stops here. The last test in the loop ends it for failures other than 5xx.
            if (status == 401 || remaining < 2) break;
            --remaining;
            if (!is5xx(status)) break;
        }
        if (failure.empty()) {
            if (errorOut) *errorOut = nullptr;
            return result;
        }
        // A negative status means no HTTP answer came back, so it is mapped to the unreachable
        // error; other values become the error code directly.
        auto error = status < 0
                         ? KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable")
                         : KQError::errorWithCode(status, failure);
        KQLog("- error: %s", error->description().c_str());
        if (status == 401 && !refreshed && !KQConfigManager::isGrantingTokenOnThisThread()) {
            refreshed = true;
            // Unlike in general(), a failed refresh is not reported itself: control falls through
            // and the caller gets the original 401 with its body.
            if (!refreshToken()) {
                copied["Authorization"] = configManager_->restToken();
                continue;
            }
        }
        if (errorOut) *errorOut = error;
        return result;
    }
}

// Sends one file as a POST with form fields. A 5xx is not repeated; only a 401 followed by a
// successful refresh leads to a second send, which uploads the file again from a new request.
std::optional<Value> XDHttpManager::uploadWithApiAfterServerAddress(
    const std::string& api, const std::string& fileFullPath, const Value& headers,
    const Value& parameters, double timeout, const ProgressHandler& setProgress,
    const RequestHandler& requestHandler, std::shared_ptr<KQError>* errorOut) {
    auto failEarly = [&](std::shared_ptr<KQError> e) -> std::optional<Value> {
        // A caller that watches only the progress handler still gets one call, with zeros, when
        // the input is rejected before any request exists.
        if (setProgress) setProgress(0, 0);
        if (errorOut) *errorOut = std::move(e);
        return std::nullopt;
    };
    if (api.empty()) return failEarly(KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI"));
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as not found.
    if (fileFullPath.empty() || !std::filesystem::exists(fileFullPath, ec))
        return failEarly(KQError::errorWithCodeAndKey(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound"));
    std::shared_ptr<KQError> hostError;
    auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
    if (hostError) {
        if (errorOut) *errorOut = hostError;
        return std::nullopt;
    }
    const std::string url = (host ? host->serverPath() : std::string()) + "/" + api;
    Value copied = headers.is_object() ? headers : Value::object();
    bool refreshed = false;
    for (;;) {
        std::optional<Value> result;
        std::shared_ptr<KQError> error;
        if (!Request::isValidURL(url)) {
            error = KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI");
        } else {
            auto request = std::make_shared<Request>(url);
            request->setRequestMethod("POST");
            request->addFile(fileFullPath, "file");
            request->addRequestHeader("restrict-access", "true");
            request->setNumberOfTimesToRetryOnTimeout(1);
            request->setTimeOutSeconds(timeout < 0 ? kDefaultTimeout : timeout);
            request->setShouldContinueWhenAppEntersBackground(true);
            request->setShouldAttemptPersistentConnection(false);
            bool restHost = isRestHostAddress(url);
            // No JSON Content-Type is added as a default here, because the body is a file with
            // form fields.
            if (!copied.empty()) {
                if (!hasHeader(copied, "Host") && host && host->isUseHttps() && !host->domain().empty())
                    request->addRequestHeader("Host", host->domain());
                if (!hasHeader(copied, "User-Agent"))
                    request->addRequestHeader("User-Agent", httpHeaderUserAgent());
                for (auto& [k, v] : copied.items()) {
                    std::string value = headerText(v);
                    if (strcasecmp(k.c_str(), "Authorization") == 0 && !restHost &&
                        startsWithIgnoreCase(value, "Bearer"))
                        continue;
                    request->addRequestHeader(k, value);
                }
            } else {
                request->addRequestHeader("User-Agent", httpHeaderUserAgent());
            }
            // Parameters travel as form fields beside the file.
            if (parameters.is_object())
                for (auto& [k, v] : parameters.items())
                    if (!v.is_null()) request->addPostValue(k, headerText(v));
            if (setProgress) request->setUploadProgressHandler(setProgress);
            // Called after the other settings, so the caller's changes have the last word before
            // the start.
            if (requestHandler) requestHandler(request);
            request->startSynchronous();
            long status = request->responseStatusCode();
            result = parseBody(*request);
            if (status == 401)
                error = KQError::errorWithCodeAndKey(KQErrorUnauthorized, "error.Unauthorized");
            else if (!is2xx(status))
                error = errorForRequest(request.get(), status, result);
        }
        if (error) {
            KQLog("- error: %s", error->description().c_str());
            if (error->errorCode() == KQErrorUnauthorized && !refreshed &&
                !KQConfigManager::isGrantingTokenOnThisThread()) {
                refreshed = true;
                if (auto grantError = refreshToken()) {
                    // The grant error takes the place of the 401, but control goes on to the
                    // common exit, so the body of the 401 answer is still returned.
                    error = grantError;
                } else {
                    copied["Authorization"] = configManager_->restToken();
                    continue;
                }
            }
            KQLog("-send file error:%s", error->description().c_str());
        }
        if (errorOut) *errorOut = error;
        return result;
    }
}

std::optional<Value> XDHttpManager::downloadWithFullPath(
    const std::string& fullPath, const std::string& saveToLocalPath, const Value& headers,
    const Value&, double, const ProgressHandler& setProgress, const RequestHandler& requestHandler,
    std::shared_ptr<KQError>* errorOut) {
    // Also the exit for downloadWithApiAfterServerAddress() with an empty `api`, which passes an
    // empty address on purpose of reaching this error.
    if (fullPath.empty() || saveToLocalPath.empty()) {
        if (errorOut)
            *errorOut = KQError::errorWithCodeAndKey(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound");
        return std::nullopt;
    }
    Value copied = headers.is_object() ? headers : Value::object();
    bool refreshed = false;
    for (;;) {
        std::optional<Value> result;
        std::shared_ptr<KQError> error;
        if (!Request::isValidURL(fullPath)) {
            error = KQError::errorWithCodeAndKey(KQErrorIllegalURI, "KQErrorIllegalURI");
            if (errorOut) *errorOut = error;
            return std::nullopt;
        }
        std::shared_ptr<KQError> hostError;
        auto host = configManager_->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
        if (hostError) {
            if (errorOut) *errorOut = hostError;
            return std::nullopt;
        }
        auto request = std::make_shared<Request>(fullPath);
        request->setDownloadDestinationPath(saveToLocalPath);
        request->setTimeOutSeconds(kDefaultTimeout);
        request->addRequestHeader("Accept", "application/octet-stream");
        request->setShouldContinueWhenAppEntersBackground(true);
        request->setAllowResumeForFileDownloads(true);
        bool https = startsWithIgnoreCase(fullPath, "https");
        bool restHost = isRestHostAddress(fullPath);
        // The token is read on every pass and only for the REST host; for other addresses it stays
        // empty and is not added.
        std::string token = restHost ? configManager_->restToken() : std::string();
        if (!copied.empty()) {
            if (!hasHeader(copied, "Host") && https && host && !host->domain().empty())
                request->addRequestHeader("Host", host->domain());
            if (!hasHeader(copied, "User-Agent"))
                request->addRequestHeader("User-Agent", httpHeaderUserAgent());
            // An Authorization header from the caller wins over the stored token. After a refresh,
            // `copied` holds the new token, so this default is skipped and the loop below adds it
            // once.
            if (!hasHeader(copied, "Authorization") && restHost)
                request->addRequestHeader("Authorization", token);
            for (auto& [k, v] : copied.items()) {
                std::string value = headerText(v);
                if (strcasecmp(k.c_str(), "Authorization") == 0 && !restHost &&
                    startsWithIgnoreCase(value, "Bearer"))
                    continue;
                request->addRequestHeader(k, value);
            }
        } else {
            request->addRequestHeader("User-Agent", httpHeaderUserAgent());
            if (restHost) request->addRequestHeader("Authorization", token);
        }
        if (setProgress) request->setDownloadProgressHandler(setProgress);
        if (requestHandler) requestHandler(request);
        request->startSynchronous();
        long status = request->responseStatusCode();
        result = parseBody(*request);
        // A 2xx status arrives before the whole body does, so failed() is checked as well to catch
        // a transfer that broke off later.
        if (status == 401)
            error = KQError::errorWithCodeAndKey(KQErrorUnauthorized, "error.Unauthorized");
        else if (!is2xx(status) || request->failed())
            error = errorForRequest(request.get(), status, result);
        if (error) {
            KQLog("- error: %s", error->description().c_str());
            if (error->errorCode() == KQErrorUnauthorized && !refreshed &&
                !KQConfigManager::isGrantingTokenOnThisThread()) {
                refreshed = true;
                if (auto grantError = refreshToken()) {
                    if (errorOut) *errorOut = grantError;
                    return std::nullopt;
                }
                // Only a REST address gets the new token written into its headers.
                if (restHost) copied["Authorization"] = configManager_->restToken();
                continue;
            }
        }
        if (errorOut) *errorOut = error;
        return result;
    }
}

// Puts the server path in front of `api` and leaves the rest, including the token refresh, to
// downloadWithFullPath(). No request handler is passed on.
std::optional<Value> XDHttpManager::downloadWithApiAfterServerAddress(
    const std::string& api, const std::string& saveToLocalPath, const Value& headers,
    const Value& parameters, double timeout, const ProgressHandler& setProgress,
    std::shared_ptr<KQError>* error) {
    std::string address;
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

#pragma once
// A synchronous HTTP request over libcurl: JSON or form bodies, multipart file uploads,
// downloads to a file with resume, per-request time-out with one optional repeat after a
// time-out, progress callbacks and cancellation from another thread.
//
// HTTPS always verifies the peer certificate and the host name; extra trust anchors (a test
// CA) can be installed process-wide with setTrustedCertificatesFile().
// Time-outs read platform::Clock::current(), so a test with a manual clock ends a stalled
// transfer by advancing the clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace platform::net {

class HTTPRequest {
public:
    // (amount, total) in bytes; total is 0 while unknown.
    using ProgressHandler = std::function<void(std::uint64_t amount, std::uint64_t total)>;

    // Failure descriptions of the HTTP layer.
    static constexpr const char* kConnectionFailureDescription = "A connection failure occurred";
    static constexpr const char* kTimedOutDescription = "The request timed out";
    static constexpr const char* kCancelledDescription = "The request was cancelled";

    explicit HTTPRequest(std::string url);
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    const std::string& url() const { return url_; }

    void setRequestMethod(std::string method) { method_ = std::move(method); }
    const std::string& requestMethod() const { return method_; }

    // The name the server's certificate must carry when the address reaches the host by
    // another name or its IP (an https host with both): the exchange connects to the
    // address's host and port but verifies, and sends as SNI and "Host", this name. A "Host"
    // header naming another host than the address does the same.
    void setServerName(std::string name) { serverName_ = std::move(name); }
    const std::string& serverName() const { return serverName_; }

    // Headers in the order added; adding a name again replaces its value.
    void addRequestHeader(const std::string& name, const std::string& value);
    const std::vector<std::pair<std::string, std::string>>& requestHeaders() const {
        return headers_;
    }
    std::string requestHeader(const std::string& name) const;

    void setPostBody(Data body) { body_ = std::move(body); }
    const Data& postBody() const { return body_; }

    // Multipart form: text fields and files. Either makes the request a multipart POST.
    void addPostValue(const std::string& name, const std::string& value);
    void addFile(const std::string& path, const std::string& fieldName);

    // Seconds; 0 or less means no time-out.
    void setTimeOutSeconds(double seconds) { timeout_ = seconds; }
    double timeOutSeconds() const { return timeout_; }
    void setNumberOfTimesToRetryOnTimeout(int n) { retriesOnTimeout_ = n; }
    void setShouldAttemptPersistentConnection(bool v) { persistent_ = v; }
    // Kept for callers that ask for it; a process on this platform keeps running anyway.
    void setShouldContinueWhenAppEntersBackground(bool v) { continueInBackground_ = v; }

    // Writes a 2xx body to this path instead of memory. With resume, a partial file of an
    // earlier failed or cancelled download ("<path>.download") is continued with a range.
    void setDownloadDestinationPath(std::string path) { downloadPath_ = std::move(path); }
    void setAllowResumeForFileDownloads(bool v) { allowResume_ = v; }
    static std::string temporaryDownloadPath(const std::string& destination);

    void setUploadProgressHandler(ProgressHandler h) { uploadProgress_ = std::move(h); }
    void setDownloadProgressHandler(ProgressHandler h) { downloadProgress_ = std::move(h); }

    // Runs the exchange on the calling thread.
    void startSynchronous();
    // Thread-safe; the running exchange ends with the cancelled failure.
    void cancel();
    bool isCancelled() const { return cancelled_; }

    // 0 when no reply came.
    long responseStatusCode() const { return status_; }
    const Data& responseData() const { return responseData_; }
    std::string responseString() const { return stringFromData(responseData_); }
    // Response header (case-insensitive name), empty when absent.
    std::string responseHeader(const std::string& name) const;
    // Set when the exchange failed below HTTP (no reply, time-out, cancel, local file error).
    bool failed() const { return !errorDescription_.empty(); }
    const std::string& errorDescription() const { return errorDescription_; }
    bool timedOut() const { return timedOut_; }

    // An absolute URL with a scheme and a host.
    static bool isValidURL(const std::string& url);
    // Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
    static std::string percentEncode(std::string_view text);

    // Trust anchors used in addition to the system's (PEM file); empty restores the default.
    static void setTrustedCertificatesFile(const std::string& pemPath);
    static std::string trustedCertificatesFile();

private:
    struct Attempt;
    void runOnce();
    static int progressThunk(void* self, long long dltotal, long long dlnow, long long ultotal,
                             long long ulnow);
    static size_t writeThunk(char* data, size_t size, size_t n, void* self);
    static size_t headerThunk(char* data, size_t size, size_t n, void* self);

    std::string url_;
    std::string method_ = "GET";
    std::string serverName_;
    std::vector<std::pair<std::string, std::string>> headers_;
    Data body_;
    std::vector<std::pair<std::string, std::string>> formValues_;
    std::vector<std::pair<std::string, std::string>> formFiles_;  // (field, path)
    double timeout_ = 10;
    int retriesOnTimeout_ = 0;
    bool persistent_ = true;
    bool continueInBackground_ = false;
    std::string downloadPath_;
    bool allowResume_ = false;
    ProgressHandler uploadProgress_;
    ProgressHandler downloadProgress_;

    std::atomic<bool> cancelled_{false};
    long status_ = 0;
    Data responseData_;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    std::string errorDescription_;
    bool timedOut_ = false;
    Attempt* attempt_ = nullptr;
};

}  // namespace platform::net

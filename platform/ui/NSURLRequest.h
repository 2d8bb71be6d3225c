#pragma once
// A request for an address, as web views take it. The address text is kept unchanged (still
// percent-encoded). A value.
#include <string>

namespace ui {

class NSURLRequest {
public:
    NSURLRequest() = default;
    explicit NSURLRequest(std::string url) : url_(std::move(url)) {}
    static NSURLRequest requestWithURL(std::string url) { return NSURLRequest(std::move(url)); }
    const std::string& URL() const { return url_; }
    const std::string& HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

private:
    std::string url_;
    std::string method_ = "GET";
};

}  // namespace ui

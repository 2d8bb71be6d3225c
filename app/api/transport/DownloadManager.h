#pragma once
// The shared POST facade of the app server: form parameters to a module operation of
// "mobile/index.php", the reply handed back as text on the main queue.
//
// A transport or HTTP failure is reported as a failure (DownloadReply::failure), never as if
// it were the reply body. Called on the main thread; the transfer runs on the global queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

struct DownloadReply {
    // The body of a 2xx reply as UTF-8 text; nullopt for a failure or a body that is not
    // valid UTF-8.
    std::optional<std::string> text;
    // The failure's description; empty when a reply came.
    std::string failure;
    bool failed() const { return !failure.empty(); }
};

class DownloadManager {
public:
    using Completion = std::function<void(const DownloadReply&)>;

    // The HTTP client's time-out of one request, seconds.
    static constexpr double kTimeoutSeconds = 60;
    // The main entry point, after the server root.
    static constexpr const char* kMainEntryPoint = "mobile/index.php";

    static std::shared_ptr<DownloadManager> shareInstance();

    // POSTs the parameters to "<server root>mobile/index.php?act=<path>" (path: "<module>&op=
    // <operation>"). The completion runs once, on the main queue.
    void requestData(const std::string& path, const platform::Value& params, Completion completion);

    // "<server root><entry point>?act=<module>&op=<operation>", then "&key=value" for each
    // GET parameter in the dictionary's order, both percent-encoded; empty when no usable
    // server root is configured.
    static std::string addressOf(const std::string& entryPoint, const std::string& module, const std::string& op,
                                 const platform::Value& query = platform::Value::object());
    // The form body: pairs in ascending key order, key and value percent-encoded, joined by
    // "&"; a list as "key[]" per element, a dictionary as "key[entry]" per entry, a number as
    // its decimal text, a boolean as 1 or 0.
    static std::string formBody(const platform::Value& params);

    // The form body of a flat dictionary in its own order (names and order kept), key and
    // value percent-encoded, joined by "&"; a value that is not text is written as formBody does.
    static std::string formBodyInOrder(const platform::Value& params);

    // Standard Base64 (characters outside the alphabet skipped) read as UTF-8 text.
    static std::optional<std::string> base64Decode(const std::string& text);

    // One POST of a form body, or one GET, to `address`; reported as requestData does.
    static void post(const std::string& address, std::string body, Completion completion);
    static void get(const std::string& address, Completion completion);

private:
    static void send(std::string method, const std::string& address, std::string body, Completion completion);
};

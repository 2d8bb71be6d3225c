/*
 * Builds request addresses and form bodies from parameter dictionaries and carries out one HTTP
 * exchange for each request. requestData, post and get all end in send, which does the blocking
 * transfer on the global queue and hands the reply to the main queue. addressOf, formBody and
 * formBodyInOrder flatten nested values through the same helper and percent-encode afterwards. An
 * empty address stands for a missing server root: the builders pass it on, and send turns it into
 * a failure reply. Nothing is kept between requests.
 */
#include "api/transport/DownloadManager.h"

#include <algorithm>
#include <vector>

#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UTF16.h"
#include "platform/net/HTTPRequest.h"
#include "base/AppSettings.h"

namespace {

using platform::net::HTTPRequest;

// Flattens one value by recursion, growing the key on the way down: key "a" with
// {"y":[1,2],"x":true} gives a[x]=1, a[y][]=1, a[y][]=2. An empty list or dictionary adds no pair
// at all, while null adds the key with an empty value. Keys and values stay raw here; the callers
// encode them.
void appendPairs(std::vector<std::pair<std::string, std::string>>& out, const std::string& key,
                 const platform::Value& value) {
    if (value.is_object()) {
        // Nested entries are sorted even for addressOf and formBodyInOrder, which keep the
        // caller's order at the top level only.
        std::vector<std::string> keys;
        for (const auto& [k, v] : value.items()) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) appendPairs(out, key + "[" + k + "]", value[k]);
    } else if (value.is_array()) {
        for (const auto& element : value) appendPairs(out, key + "[]", element);
    } else if (value.is_string()) {
        out.emplace_back(key, value.get<std::string>());
    } else if (value.is_boolean()) {
        out.emplace_back(key, value.get<bool>() ? "1" : "0");
    } else if (value.is_number()) {
        out.emplace_back(key, value.dump());
    } else {
        out.emplace_back(key, "");
    }
}

// Gives 404 as "Request failed: not found (404)" and an unlisted 418 as "Request failed:
// unacceptable status (418)". The text is never empty, which matters because
// DownloadReply::failed() tests for just that.
std::string statusDescription(long status) {
    const char* reason = "unacceptable status";
    switch (status) {
        case 400: reason = "bad request"; break;
        case 401: reason = "unauthorized"; break;
        case 403: reason = "forbidden"; break;
        case 404: reason = "not found"; break;
        case 500: reason = "internal server error"; break;
        case 502: reason = "bad gateway"; break;
        case 503: reason = "service unavailable"; break;
        case 504: reason = "gateway timeout"; break;
    }
    return "Request failed: " + std::string(reason) + " (" + std::to_string(status) + ")";
}

}  // namespace

std::shared_ptr<DownloadManager> DownloadManager::shareInstance() {
    static platform::NeverDestroyed<std::shared_ptr<DownloadManager>> instance(std::make_shared<DownloadManager>());
    return *instance;
}

std::string DownloadManager::addressOf(const std::string& entryPoint, const std::string& module,
                                       const std::string& op, const platform::Value& query) {
    const std::string& root = AppSettings::current()->serverRoot();
    if (root.empty()) return {};
    // The entry point goes in as it is, since its slashes must survive; module and operation are
    // encoded.
    std::string address = root + entryPoint + "?act=" + HTTPRequest::percentEncode(module) +
                          "&op=" + HTTPRequest::percentEncode(op);
    std::vector<std::pair<std::string, std::string>> pairs;
    if (query.is_object())
        for (const auto& [k, v] : query.items()) appendPairs(pairs, k, v);
    for (const auto& [key, value] : pairs)
        address += "&" + HTTPRequest::percentEncode(key) + "=" + HTTPRequest::percentEncode(value);
    return address;
}

std::string DownloadManager::formBody(const platform::Value& params) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (params.is_object()) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : params.items()) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) appendPairs(pairs, k, params[k]);
    }
    std::string body;
    for (const auto& [key, value] : pairs) {
        // Testing the body works as a first-pair check because a written pair leaves at least "="
        // behind, even with an empty key and value.
        if (!body.empty()) body += "&";
        body += HTTPRequest::percentEncode(key) + "=" + HTTPRequest::percentEncode(value);
    }
    return body;
}

// Differs from formBody only in leaving out the top-level sort, for receivers that depend on the
// order of the fields.
std::string DownloadManager::formBodyInOrder(const platform::Value& params) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (params.is_object())
        for (const auto& [k, v] : params.items()) appendPairs(pairs, k, v);
    std::string body;
    for (const auto& [key, value] : pairs) {
        if (!body.empty()) body += "&";
        body += HTTPRequest::percentEncode(key) + "=" + HTTPRequest::percentEncode(value);
    }
    return body;
}

void DownloadManager::requestData(const std::string& path, const platform::Value& params, Completion completion) {
    const std::string& root = AppSettings::current()->serverRoot();
    // The path is appended unencoded because it carries its own "&op="; encoding it would fold the
    // operation into the value of act.
    const std::string address = root.empty() ? std::string() : root + kMainEntryPoint + "?act=" + path;
    post(address, formBody(params), std::move(completion));
}

// The body must already be form-encoded, as formBody returns it; it is sent unchanged.
void DownloadManager::post(const std::string& address, std::string body, Completion completion) {
    send("POST", address, std::move(body), std::move(completion));
}

void DownloadManager::get(const std::string& address, Completion completion) {
    send("GET", address, {}, std::move(completion));
}

void DownloadManager::send(std::string method, const std::string& address, std::string body, Completion completion) {
    if (address.empty()) {
        // Queued rather than called directly, so the completion never runs inside the caller's own
        // call, whether or not an address exists.
        platform::DispatchQueue::main()->async([completion] {
            completion(DownloadReply{std::nullopt, "The app server address is not configured"});
        });
        return;
    }
    // Everything is captured by value because the block outlives this call and its reference
    // parameters.
    platform::DispatchQueue::global()->async([method = std::move(method), address, body = std::move(body), completion] {
        HTTPRequest request(address);
        request.setRequestMethod(method);
        if (method == "POST") {
            request.addRequestHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
            request.setPostBody(platform::dataFromString(body));
        }
        request.setTimeOutSeconds(kTimeoutSeconds);
        // Blocks the worker thread until the transfer ends, which is why this must not run on the
        // main queue.
        request.startSynchronous();
        DownloadReply reply;
        const long status = request.responseStatusCode();
        // A failed transfer is sorted out first, so the status is judged only when the exchange
        // itself went through.
        if (request.failed()) {
            reply.failure = request.errorDescription();
        } else if (status < 200 || status > 299) {
            reply.failure = statusDescription(status);
        } else {
            std::string text = request.responseString();
            // A 2xx body that is not valid UTF-8 leaves both text and failure empty: failed() is
            // then false, so callers must test text before reading it.
            if (platform::isValidUTF8(text)) reply.text = std::move(text);
        }
        platform::DispatchQueue::main()->async([completion, reply = std::move(reply)] { completion(reply); });
    });
}

// Gathers 6 bits per character and emits a byte whenever 8 are there. "QUI=" gives 16, 20, 8:
// after two characters 12 bits hold "A" with 4 left over, the third makes 10 and yields "B", and
// the last 2 bits are dropped. The "=" is skipped like any character outside the alphabet.
std::optional<std::string> DownloadManager::base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue;
        // Old bits run off the top of the unsigned buffer harmlessly, since at most 12 are pending
        // at a time.
        buffer = (buffer << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    if (!platform::isValidUTF8(out)) return std::nullopt;
    return out;
}

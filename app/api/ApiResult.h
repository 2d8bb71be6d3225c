#pragma once
// What every app-server client hands back: one reply read once ("result", "datas", "(null)",
// "errorText"), and the typed result a client makes of it. Main thread (plain values).
#include <functional>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace api {

enum class Failure {
    none,
    network,  // no reply: transport failure, HTTP status outside 2xx, or a body that is not UTF-8
    notJson,  // a body that is not a JSON object
    fail,     // "result" other than the operation's success word ("fail" and the like)
    noDatas,  // success, but "datas" missing, null or "(null)" where the operation needs it
    refused,  // nothing sent: a setting the request needs (root, keys) is not configured
};

// The reply of one request, read once.
struct Reply {
    bool transportFailed = false;
    std::optional<std::string> text;   // the body as it came (when any)
    std::optional<platform::Value> json;  // the body as JSON (nullopt: not JSON)
    std::string result;                // "result" as text ("" when none)
    platform::Value datas;             // "datas" (null when missing, null or "(null)")
    std::string errorText;             // "datas"."errorText" ("" when none)

    // A reply from the transport's outcome: `text` nullopt with `transportFailed` false reads as
    // a body that is not UTF-8 (a network failure to the caller too).
    static Reply read(bool transportFailed, const std::optional<std::string>& text);
    // How the reply reads for an operation whose success word is `ok` ("ok" for most); with
    // `needsDatas`, a success without "datas" is noDatas.
    Failure failure(const char* ok = "ok", bool needsDatas = false) const;
};

// A client operation's typed outcome: `value` is meaningful when ok().
template <class T>
struct Result {
    Failure failure = Failure::none;
    std::string errorText;  // the server's words for a failure, when it gave any
    T value{};
    bool ok() const { return failure == Failure::none; }
};

// An operation whose reply carries nothing more than success or failure.
struct Done {};

template <class T>
using Callback = std::function<void(const Result<T>&)>;

// The value under `key` of an object as text (a number as its decimal text); nullopt when
// missing, null, "(null)" or not text or number.
std::optional<std::string> text(const platform::Value& object, const std::string& key);

// A typed result of a reply that failed, carrying its failure and the server's words.
template <class T>
Result<T> failed(Failure failure, const Reply& reply) {
    Result<T> r;
    r.failure = failure;
    r.errorText = reply.errorText;
    return r;
}

}  // namespace api

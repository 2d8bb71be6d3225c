#pragma once
// What the payment apps hand back to the app: query values and the return URL
// ("<scheme>://safepay/?<percent-encoded result>"). Pure functions; any thread.
#include <optional>
#include <string>

namespace platform::services {

// "%XX" decoded and "+" as a space; a broken escape stays as it is.
std::string paymentPercentDecoded(const std::string& text);
// The value of `key` in a "k=v&k=v" query ("" when missing), percent-decoded.
std::string paymentQueryValue(const std::string& query, const std::string& key);
// The decoded query of a payment return URL; nullopt when the URL is not one.
std::optional<std::string> paymentReturnQuery(const std::string& url);
// The digits after "resultStatus" in a decoded return query (at most 8); empty when it names none.
std::string paymentResultDigits(const std::string& decoded);

}  // namespace platform::services

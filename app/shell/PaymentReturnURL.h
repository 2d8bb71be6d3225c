#pragma once
// The payment client's return URL ("<scheme>://safepay/?<percent-encoded result>"): the
// result code it carries. Any thread.
#include <optional>
#include <string>

// nullopt when the URL is not a payment result; else the digits after "resultStatus" in the
// decoded query (at most 8), empty when it names none.
std::optional<std::string> paymentResultStatus(const std::string& url);
// "%XX" decoded and "+" as a space; a broken escape stays as it is.
std::string percentDecoded(const std::string& text);

/*
 * Turns the JSON a messaging service holds for a call into the pair of allocations the media relay
 * works from. The look-up reads the caller and callee objects; a missing or malformed required
 * field in either makes the whole look-up return nothing.
 */
#include "peers/relay/RelayService.h"

namespace peers {

namespace {

std::optional<std::uint32_t> channelNumber(const platform::Value& v) {
    if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::int64_t>());
    // The upper bound is tested before the cast because converting an out-of-range double is
    // undefined; 7.9 becomes 7, and NaN fails the comparison.
    if (v.is_number_float() && v.get<double>() >= 0 && v.get<double>() < 4294967296.0)
        return static_cast<std::uint32_t>(v.get<double>());
    return std::nullopt;
}

std::optional<RelayAllocation> allocationOf(const platform::Value& v) {
    if (!v.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto number = [&](const char* key) -> std::optional<std::uint32_t> {
        auto it = v.find(key);
        return it == v.end() ? std::nullopt : channelNumber(*it);
    };
    auto conference = text("conferenceId"), rcode = text("rcode");
    auto channel = number("channelId");
    if (!conference || !rcode || !channel) return std::nullopt;
    // A missing or unusable vchannelId becomes 0; the other three fields are required.
    return RelayAllocation{*conference, *rcode, *channel, number("vchannelId").value_or(0)};
}

}  // namespace

MediaRelay::Lookup relayServiceLookup(const MessagingService& service) {
    return [&service](const std::string& conferenceId) -> std::optional<RelayCall> {
        auto call = service.relayCall(conferenceId);
        if (!call) return std::nullopt;
        auto caller = allocationOf(call->value("caller", platform::Value()));
        auto callee = allocationOf(call->value("callee", platform::Value()));
        if (!caller || !callee) return std::nullopt;
        return RelayCall{*caller, *callee};
    };
}

}  // namespace peers

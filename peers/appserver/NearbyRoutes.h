#pragma once
// The nearby corner of the app server ("api_nearby"): nearby_info stores the caller's position
// and answers the other members of its store that have one within 100 km, nearest first
// (great-circle metres), filtered by sex; del_place clears the caller's position. Positions live in memory.
// Thread-safe.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace peers::appserver {

class NearbyRoutes {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A member's profile ({"member_name", "store_id", "key", "member_nickname", "member_avatar",
    // "member_sex"}); null when unknown.
    using MemberLookup = std::function<platform::Value(const std::string& username)>;

    explicit NearbyRoutes(MemberLookup member) : member_(std::move(member)) {}

    // The reply to op "nearby_info" (query) or "del_place" (query, already checked for its
    // signature over key, membername and storeid); nullopt for another op.
    std::optional<platform::Value> answer(const std::string& op, const Pairs& query);

    // Great-circle distance in metres (mean Earth radius).
    static double distanceMetres(double lat1, double long1, double lat2, double long2);

    // {"members": {name: {"lat", "long", "storeid"}}}, for tests.
    platform::Value record();

private:
    struct Place {
        double latitude = 0;
        double longitude = 0;
        std::string storeId;
    };

    platform::Value nearbyInfo(const Pairs& query);
    platform::Value delPlace(const Pairs& query);

    MemberLookup member_;
    std::mutex mutex_;
    std::map<std::string, Place> places_;
};

}  // namespace peers::appserver

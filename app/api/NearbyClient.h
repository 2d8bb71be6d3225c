#pragma once
// The nearby corner ("mobile/index.php?act=api_nearby"): nearby_info sends the member's
// position and answers the members near it (GET, membername, storeid, long, lat, inquire,
// page, limit); del_place clears the member's position (GET, signed over key, membername and
// storeid, carrying the member's login key). Main thread; completions run once on the main
// queue.
#include <string>
#include <vector>

#include "api/ApiResult.h"

namespace api {

// One member of the list, each field as the server sent it (a number as its decimal text;
// "" when missing or not text or number).
struct NearbyMember {
    std::string member_name;
    std::string member_nickname;
    std::string member_avatar;
    std::string member_sex;
    std::string distance;
    std::string member_lat;
    std::string member_long;
    std::string member_geohash;

    // An entry of "datas"; nullopt for one that is not an object or has no member_name.
    static std::optional<NearbyMember> fromValue(const platform::Value& entry);
};

struct NearbyQuery {
    std::string memberName;
    std::string storeId;
    std::string longitude;  // "%f"
    std::string latitude;   // "%f"
    std::string inquire;    // "boy", "girl" or "all"
};

class NearbyClient {
public:
    // Page 1 of 10. noDatas: "ok" whose "datas" is not an array; entries that are not members
    // are skipped.
    void nearbyInfo(const NearbyQuery& query, Callback<std::vector<NearbyMember>> completion);
    // refused: no server root, or no login key (nothing sent).
    void delPlace(const std::string& memberName, const std::string& storeId, const std::string& key,
                  Callback<Done> completion);
};

}  // namespace api

/*
 * Keeps the last known position of members in a map and answers who of the same store is near. A
 * nearby_info call checks all its parameters, stores the caller's position, collects the others in
 * range under the lock, and then sorts, filters and pages them with the lock released. del_place
 * removes the caller's entry again. The map is shared by all calls and guarded by mutex_, which is
 * not held while the member lookup runs.
 */
#include "peers/appserver/NearbyRoutes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "peers/appserver/Replies.h"

namespace peers::appserver {

using platform::Value;

namespace {

constexpr double kEarthRadiusMetres = 6371008.8;
constexpr int kMaxLimit = 50;
// Members farther away than this are not nearby.
constexpr double kRadiusMetres = 100000;

// Accepts only a text that is a number to its last character: "12.5" passes, "12.5a" does not.
// from_chars also reads "nan" and "inf"; the isfinite test is what stops "nan", because a
// comparison with the bound is false for it.
std::optional<double> coordinate(const std::string& text, double bound) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || std::fabs(v) > bound)
        return std::nullopt;
    return v;
}

// Whole numbers from 1 to max inclusive. Trailing characters or a value too large for an int give
// nullopt.
std::optional<int> positive(const std::string& text, int max) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1 || v > max) return std::nullopt;
    return v;
}

std::string textOf(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// Haversine formula on degrees. One degree of latitude comes to about 111195 m, already beyond
// kRadiusMetres.
double NearbyRoutes::distanceMetres(double lat1, double long1, double lat2, double long2) {
    constexpr double rad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * rad, dLong = (long2 - long1) * rad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLong / 2) * std::sin(dLong / 2);
    // Rounding can lift the root slightly above 1 for opposite points, where asin would give NaN;
    // the min prevents that.
    return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<Value> NearbyRoutes::answer(const std::string& op, const Pairs& query) {
    if (op == "nearby_info") return nearbyInfo(query);
    if (op == "del_place") return delPlace(query);
    return std::nullopt;
}

Value NearbyRoutes::nearbyInfo(const Pairs& query) {
    const std::string name = field(query, "membername"), store = field(query, "storeid");
    const Value me = member_(name);
    if (me.is_null() || textOf(me["store_id"]) != store) return fail("会员不存在");
    const auto latitude = coordinate(field(query, "lat"), 90), longitude = coordinate(field(query, "long"), 180);
    if (!latitude || !longitude) return fail("位置错误");
    const std::string inquire = field(query, "inquire");
    if (inquire != "boy" && inquire != "girl" && inquire != "all") return fail("参数错误");
    const auto page = positive(field(query, "page"), 1000), limit = positive(field(query, "limit"), kMaxLimit);
    if (!page || !limit) return fail("参数错误");

    std::vector<std::pair<double, std::string>> others;
    {
        std::lock_guard lock(mutex_);
        // Reached only after every check has passed, so a refused call leaves the former position
        // standing. A repeated call overwrites it.
        places_[name] = Place{*latitude, *longitude, store};
        for (const auto& [other, place] : places_)
            if (other != name && place.storeId == store) {
                const double metres = distanceMetres(*latitude, *longitude, place.latitude, place.longitude);
                if (metres <= kRadiusMetres) others.emplace_back(metres, other);
            }
    }
    // Pairs compare by distance and then by name, so members at equal distance keep a fixed order
    // from page to page.
    std::sort(others.begin(), others.end());
    Value datas = Value::array();
    size_t skipped = 0;
    // Page 3 with a limit of 20 skips 40. The skip is counted after the sex filter below, so pages
    // are filled with matching members only.
    const size_t skip = size_t(*page - 1) * size_t(*limit);
    for (const auto& [metres, other] : others) {
        const Value m = member_(other);
        if (m.is_null()) continue;
        // Sex as the profile holds it: "男", "女" or empty (counted as neither filter's).
        const std::string sex = textOf(m["member_sex"]);
        if ((inquire == "boy" && sex != "男") || (inquire == "girl" && sex != "女")) continue;
        if (skipped++ < skip) continue;
        Place place;
        {
            // The lock was released in between, so the member may have cleared the position; such
            // an entry is left out. The distance shown is still that of the first pass.
            std::lock_guard lock(mutex_);
            const auto it = places_.find(other);
            if (it == places_.end()) continue;
            place = it->second;
        }
        datas.push_back(Value{{"member_name", other},
                              {"member_nickname", m["member_nickname"].is_string() ? m["member_nickname"] : Value("")},
                              {"member_avatar", m["member_avatar"].is_string() ? m["member_avatar"] : Value("")},
                              {"member_sex", sex},
                              {"distance", static_cast<long long>(std::llround(metres))},
                              {"member_lat", place.latitude},
                              {"member_long", place.longitude},
                              {"member_geohash", ""}});
        if (datas.size() >= size_t(*limit)) break;
    }
    return ok(datas);
}

Value NearbyRoutes::delPlace(const Pairs& query) {
    const std::string name = field(query, "membername");
    const Value me = member_(name);
    if (me.is_null()) return fail("会员不存在");
    const std::string key = textOf(me["key"]);
    // An empty stored key is refused first, as it would otherwise equal an empty one in the query.
    if (key.empty() || key != field(query, "key")) return fail("登录已失效");
    std::lock_guard lock(mutex_);
    // Erasing a name without a position does nothing, and the reply is ok all the same.
    places_.erase(name);
    return ok(Value::object());
}

Value NearbyRoutes::record() {
    std::lock_guard lock(mutex_);
    Value members = Value::object();
    for (const auto& [name, place] : places_)
        members[name] = Value{{"lat", place.latitude}, {"long", place.longitude}, {"storeid", place.storeId}};
    return Value{{"members", members}};
}

}  // namespace peers::appserver

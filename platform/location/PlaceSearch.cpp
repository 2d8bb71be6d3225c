/*
 * Answers searches around a position from a process-wide table, kept with the API key, a forced
 * failure and a search counter behind one mutex. Each search settles its result during the call
 * and posts it to the main queue, where it reaches the delegate the client was created with.
 * Client and delegate are both held weakly, so an answer is dropped quietly once either is gone.
 */
#include "platform/location/PlaceSearch.h"

#include <algorithm>

#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/DevicePosition.h"

namespace platform {
namespace {

// The positions match the geocoder's built-in places. The category is compared as a whole string
// with the requested types.
std::vector<PointOfInterest> builtInPointsOfInterest() {
    return {
        {"外滩", "中山东一路", "上海市", "上海市", "黄浦区", {31.2400, 121.4900}, "风景名胜"},
        {"人民广场", "人民大道", "上海市", "上海市", "黄浦区", {31.2304, 121.4737}, "地名地址信息"},
        {"天安门广场", "东长安街", "北京市", "北京市", "东城区", {39.9087, 116.3975}, "风景名胜"},
        {"深圳市民中心", "福中三路", "广东省", "深圳市", "福田区", {22.5431, 114.0579}, "政府机构及社会团体"},
        {"广州塔", "阅江西路222号", "广东省", "广州市", "海珠区", {23.1291, 113.2644}, "风景名胜"},
    };
}

struct PlaceSearchState {
    Mutex mutex;
    std::vector<PointOfInterest> table GUARDED_BY(mutex) = builtInPointsOfInterest();
    std::optional<CLLocationError> failure GUARDED_BY(mutex);
    std::string key GUARDED_BY(mutex);
    int searches GUARDED_BY(mutex) = 0;
};

// Left alive at exit: a late search from another thread must not find it gone.
PlaceSearchState* const gPlaceSearch = new PlaceSearchState();

// Empty parts are dropped: "a||b|" gives "a" and "b", while "" and "|" give an empty list, which
// the search takes as every category. After a final bar, from equals the size, where substr still
// returns an empty string instead of throwing.
std::vector<std::string> splitPlaceTypes(const std::string& types) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= types.size()) {
        const auto bar = types.find('|', from);
        const auto part = types.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (!part.empty()) out.push_back(part);
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return out;
}

}  // namespace

// Shared ownership is required: the posted answer checks weak_from_this, which would be empty for
// an object outside a shared_ptr, and the answer would be lost.
std::shared_ptr<PlaceSearch> PlaceSearch::create(std::weak_ptr<PlaceSearchDelegate> delegate) {
    auto search = std::shared_ptr<PlaceSearch>(new PlaceSearch());
    search->delegate_ = std::move(delegate);
    return search;
}

// Read at each search, so a change also reaches clients that already exist.
void PlaceSearch::setApiKey(std::string key) {
    MutexLock lock(gPlaceSearch->mutex);
    gPlaceSearch->key = std::move(key);
}

std::string PlaceSearch::apiKey() {
    MutexLock lock(gPlaceSearch->mutex);
    return gPlaceSearch->key;
}

void PlaceSearch::placeAroundSearch(const PlaceAroundSearchRequest& request) {
    std::vector<PointOfInterest> found;
    std::optional<CLLocationError> error;
    {
        MutexLock lock(gPlaceSearch->mutex);
        // Counts failing searches as well.
        ++gPlaceSearch->searches;
        // A forced failure comes before the missing-key error.
        error = gPlaceSearch->failure;
        if (!error && gPlaceSearch->key.empty())
            error = CLLocationError{kCLErrorDomain, kCLErrorDenied, "no API key for the place search", Value::object()};
        if (!error) {
            const auto types = splitPlaceTypes(request.types);
            // Only an absent radius takes the default; an explicit 0 matches just the exact
            // position. From 外滩, 人民广场 is about 1.9 km away: inside the default 3000 m, outside a
            // radius of 1000.
            const double radius = request.radius.value_or(kDefaultRadius);
            // Points into the table, so the matches are copied to found before the lock is
            // released.
            std::vector<std::pair<double, const PointOfInterest*>> near;
            // An invalid position leaves the result empty. Unlike in the geocoder, an empty result
            // is a success and goes to onPlaceSearchDone.
            if (CLLocationCoordinate2DIsValid(request.location))
                for (const auto& p : gPlaceSearch->table) {
                    if (!types.empty() && std::find(types.begin(), types.end(), p.category) == types.end()) continue;
                    const double d = CLGeocoder::distance(request.location, p.location);
                    if (d <= radius) near.emplace_back(d, &p);
                }
            if (request.sortrule == 0)
                std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& [d, p] : near) found.push_back(*p);
        }
    }
    // The request is copied along, so the delegate can tell which search an answer belongs to.
    DispatchQueue::main()->async([weak = weak_from_this(), delegate = delegate_, request, found = std::move(found), error] {
        if (!weak.lock()) return;  // the client went: nobody asked any more
        auto d = delegate.lock();
        if (!d) return;
        if (error) d->placeSearchDidFail(request, *error);
        else d->onPlaceSearchDone(request, found);
    });
}

std::vector<PointOfInterest> PlaceSearch::table() {
    MutexLock lock(gPlaceSearch->mutex);
    return gPlaceSearch->table;
}

void PlaceSearch::setTable(std::vector<PointOfInterest> places) {
    MutexLock lock(gPlaceSearch->mutex);
    gPlaceSearch->table = std::move(places);
}

// Table and counter change under one lock, so no search falls between them. The key and a forced
// failure stay.
void PlaceSearch::resetTable() {
    MutexLock lock(gPlaceSearch->mutex);
    gPlaceSearch->table = builtInPointsOfInterest();
    gPlaceSearch->searches = 0;
}

void PlaceSearch::setFailure(std::optional<CLLocationError> error) {
    MutexLock lock(gPlaceSearch->mutex);
    gPlaceSearch->failure = std::move(error);
}

int PlaceSearch::searchCount() {
    MutexLock lock(gPlaceSearch->mutex);
    return gPlaceSearch->searches;
}

}  // namespace platform

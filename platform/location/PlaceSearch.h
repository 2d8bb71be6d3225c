#pragma once
// The map place-search client stand-in: a search for points of interest around a position
// answers from a place table (name, address, province, city, district, position, category)
// with the places within the radius (the service's default when none is asked) whose category
// is one of the asked ones ("|"-separated; none asked: every category), nearest first for sort
// rule 0, table order otherwise. The client needs the service's API key (a configured value):
// without one every search fails. A test may replace the table or make every search fail.
// Answers reach the delegate on the main queue, once per search. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/CLError.h"
#include "platform/location/CLLocation.h"

namespace platform {

struct PointOfInterest {
    std::string name, address, province, city, district;
    CLLocationCoordinate2D location;
    std::string category;
};

struct PlaceAroundSearchRequest {
    CLLocationCoordinate2D location;
    std::string types;
    long sortrule = 0;  // 0: by distance
    bool requireExtension = false;
    std::optional<double> radius;  // metres
};

class PlaceSearchDelegate {
public:
    virtual ~PlaceSearchDelegate() = default;
    virtual void onPlaceSearchDone(const PlaceAroundSearchRequest&, const std::vector<PointOfInterest>&) {}
    virtual void placeSearchDidFail(const PlaceAroundSearchRequest&, const CLLocationError&) {}
};

class PlaceSearch : public std::enable_shared_from_this<PlaceSearch> {
public:
    static constexpr double kDefaultRadius = 3000;

    static std::shared_ptr<PlaceSearch> create(std::weak_ptr<PlaceSearchDelegate> delegate);
    // The service's key, given before a client is made.
    static void setApiKey(std::string key);
    static std::string apiKey();

    void placeAroundSearch(const PlaceAroundSearchRequest& request);

    static std::vector<PointOfInterest> table();
    static void setTable(std::vector<PointOfInterest> places);
    static void resetTable();
    // Every later search fails with it (nullopt: searches work again).
    static void setFailure(std::optional<CLLocationError> error);
    // Searches made since the last reset (of the table).
    static int searchCount();

private:
    std::weak_ptr<PlaceSearchDelegate> delegate_;
};

}  // namespace platform

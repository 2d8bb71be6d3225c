/*
 * Copies coordinates out of a location object whenever one is supplied, and describes the place as
 * JSON. The constructors that take coordinates or a location, and setLocation(), all store the
 * location first and then call update().
 */
#include "ChatService/KQChatManager/internal/KQChatLocationInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"

KQChatLocationInternal::KQChatLocationInternal(double latitude, double longitude,
                                               const std::optional<std::string>& address)
    : address_(address), location_(platform::CLLocation(latitude, longitude)) {
    // A virtual call in a constructor runs this class's update(), even while a subclass is being
    // built.
    update();
}

KQChatLocationInternal::KQChatLocationInternal(const platform::CLLocation& location) : location_(location) {
    update();
}

void KQChatLocationInternal::setLocation(const std::optional<platform::CLLocation>& location) {
    location_ = location;
    update();
}

bool KQChatLocationInternal::update() {
    // Clearing the location leaves the last coordinates in place: after 48.5 and 9.0,
    // setLocation(nullopt) still reports those values.
    if (!location_) return false;
    latitude_ = location_->coordinate().latitude;
    longitude_ = location_->coordinate().longitude;
    return true;
}

std::string KQChatLocationInternal::description() const {
    return KQModelJSON::extendDescription(KQChatObjectInternal::description(), [this](platform::Value& o) {
        o["type"] = "KQChatLocationInternal";
        o["longitude"] = KQModelJSON::number(longitude_);
        o["latitude"] = KQModelJSON::number(latitude_);
        if (address_) o["address"] = *address_;
    });
}

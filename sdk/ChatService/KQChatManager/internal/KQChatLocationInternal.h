/*
 * Declares the place behind a location object, held both as plain coordinates and as an optional
 * platform location. Data flows one way, from the location to the coordinates, and only when
 * update() runs.
 */
#pragma once
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQChatObjectInternal.h"
#include "platform/location/CLLocation.h"

class KQChatLocationInternal : public KQChatObjectInternal {
public:
    KQChatLocationInternal() = default;
    KQChatLocationInternal(double latitude, double longitude, const std::optional<std::string>& address);
    explicit KQChatLocationInternal(const platform::CLLocation& location);

    double latitude() const { return latitude_; }
    // Changes the number only, not the held location. With a location at latitude 10, setting 20
    // reads back as 20 until the next update() restores 10.
    void setLatitude(double latitude) { latitude_ = latitude; }
    double longitude() const { return longitude_; }
    void setLongitude(double longitude) { longitude_ = longitude; }
    std::optional<std::string> address() const { return address_; }
    void setAddress(const std::optional<std::string>& address) { address_ = address; }
    std::optional<platform::CLLocation> location() const { return location_; }
    // Stores the location, then takes its coordinates.
    void setLocation(const std::optional<platform::CLLocation>& location);

    // With a location: copies its coordinates and answers true; without: false.
    bool update() override;
    std::string description() const override;

private:
    double latitude_ = 0;
    double longitude_ = 0;
    std::optional<std::string> address_;
    // Empty after default construction or setLocation(nullopt); update() then changes nothing.
    std::optional<platform::CLLocation> location_;
};

/*
 * Declares the location body's internal object, type 4 ("loc"), whose accessors work on the
 * content object held by the base class. It adds no fields, so the inherited constructors are
 * enough.
 */
#pragma once
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQMessageBodyInternal.h"

class KQLocationMessageBodyInternal : public KQMessageBodyInternal {
public:
    using KQMessageBodyInternal::KQMessageBodyInternal;
    std::int64_t messageBodyType() const override { return 4; }
    double latitude() const;
    void setLatitude(double latitude);
    double longitude() const;
    void setLongitude(double longitude);
    std::optional<std::string> address() const;
    void setAddress(const std::optional<std::string>& address);
    std::string description() const override;
};

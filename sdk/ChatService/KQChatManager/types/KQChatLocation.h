/*
 * Declares a location content object that hides its data behind a pointer to an internal class.
 * Code that includes it sees coordinates, address and owning body through accessors alone, and
 * either factory gives a shared object ready for use.
 */
#pragma once
// The content of a location body.
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQChatObject.h"
#include "platform/location/CLLocation.h"

// A forward declaration is enough because shared_ptr can hold an incomplete type; the internal
// header is needed just where its members are called.
class KQChatLocationInternal;

class KQChatLocation : public IKQChatObject {
public:
    KQChatLocation();
    static std::shared_ptr<KQChatLocation> initWithLatitude(double latitude, double longitude,
                                                            const std::optional<std::string>& address);
    static std::shared_ptr<KQChatLocation> initWithCLLocation(const platform::CLLocation& location);

    double latitude() const;
    // Stores the number only; the location object keeps its coordinate.
    void setLatitude(double latitude);
    double longitude() const;
    void setLongitude(double longitude);
    std::optional<std::string> address() const;
    void setAddress(const std::optional<std::string>& address);
    std::optional<platform::CLLocation> location() const;
    // Stores the location and takes its coordinates.
    void setLocation(const std::optional<platform::CLLocation>& location);

    std::shared_ptr<IKQMessageBody> messageBody() const override;
    void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) override;
    std::string description() const override;

private:
    // Set by the constructor and replaced by the factories.
    std::shared_ptr<KQChatLocationInternal> internal_;
};

/*
 * Forwards every property of a location to a shared internal object, so the public class holds no
 * coordinate or address of its own. The constructor supplies an empty internal and the two
 * factories swap in one built from their arguments. Since internal_ is filled on each of these
 * paths, the accessors use it without a null test.
 */
#include "ChatService/KQChatManager/types/KQChatLocation.h"

#include "ChatService/KQChatManager/internal/KQChatLocationInternal.h"

KQChatLocation::KQChatLocation() : internal_(std::make_shared<KQChatLocationInternal>()) {}

std::shared_ptr<KQChatLocation> KQChatLocation::initWithLatitude(double latitude, double longitude,
                                                                 const std::optional<std::string>& address) {
    auto object = std::make_shared<KQChatLocation>();
    // Replaces the empty internal that the default constructor has just made; the swap happens
    // before the object is returned, so no caller sees the empty state.
    object->internal_ = std::make_shared<KQChatLocationInternal>(latitude, longitude, address);
    return object;
}

std::shared_ptr<KQChatLocation> KQChatLocation::initWithCLLocation(const platform::CLLocation& location) {
    auto object = std::make_shared<KQChatLocation>();
    // Hands over the whole location object, not just its two numbers, so the internal decides what
    // it takes from it.
    object->internal_ = std::make_shared<KQChatLocationInternal>(location);
    return object;
}

double KQChatLocation::latitude() const { return internal_->latitude(); }
void KQChatLocation::setLatitude(double latitude) { internal_->setLatitude(latitude); }
double KQChatLocation::longitude() const { return internal_->longitude(); }
void KQChatLocation::setLongitude(double longitude) { internal_->setLongitude(longitude); }
std::optional<std::string> KQChatLocation::address() const { return internal_->address(); }
void KQChatLocation::setAddress(const std::optional<std::string>& address) { internal_->setAddress(address); }
std::optional<platform::CLLocation> KQChatLocation::location() const { return internal_->location(); }
void KQChatLocation::setLocation(const std::optional<platform::CLLocation>& location) {
    internal_->setLocation(location);
}
std::shared_ptr<IKQMessageBody> KQChatLocation::messageBody() const { return internal_->messageBody(); }
void KQChatLocation::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
std::string KQChatLocation::description() const { return internal_->description(); }

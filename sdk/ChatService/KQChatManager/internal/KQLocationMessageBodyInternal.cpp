/*
 * Reads and writes a location body's coordinates and address directly in its content object,
 * keeping no copy here. Each accessor casts the shared chatObject_ to a location first, so a
 * missing or different content object makes getters return defaults and setters do nothing.
 */
#include "ChatService/KQChatManager/internal/KQLocationMessageBodyInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"

namespace {
// The cast gives null both for a null object and for one of another class, so one check in the
// callers covers both.
std::shared_ptr<KQChatLocation> content(const std::shared_ptr<IKQChatObject>& object) {
    return std::dynamic_pointer_cast<KQChatLocation>(object);
}
}  // namespace

double KQLocationMessageBodyInternal::latitude() const {
    auto c = content(chatObject_);
    // 0 is also a valid latitude, so this result alone does not show that content is missing.
    return c ? c->latitude() : 0;
}
void KQLocationMessageBodyInternal::setLatitude(double latitude) {
    if (auto c = content(chatObject_)) c->setLatitude(latitude);
}
double KQLocationMessageBodyInternal::longitude() const {
    auto c = content(chatObject_);
    return c ? c->longitude() : 0;
}
void KQLocationMessageBodyInternal::setLongitude(double longitude) {
    if (auto c = content(chatObject_)) c->setLongitude(longitude);
}
std::optional<std::string> KQLocationMessageBodyInternal::address() const {
    auto c = content(chatObject_);
    return c ? c->address() : std::nullopt;
}
void KQLocationMessageBodyInternal::setAddress(const std::optional<std::string>& address) {
    if (auto c = content(chatObject_)) c->setAddress(address);
}

std::string KQLocationMessageBodyInternal::description() const {
    // Starts from the base class's JSON text and adds the coordinates; "addr" appears only when an
    // address is set.
    return KQModelJSON::extendDescription(KQMessageBodyInternal::description(), [this](platform::Value& o) {
        o["type"] = messageBodyTypeToString(messageBodyType());
        o["lat"] = KQModelJSON::number(latitude());
        o["lng"] = KQModelJSON::number(longitude());
        if (auto a = address()) o["addr"] = *a;
    });
}

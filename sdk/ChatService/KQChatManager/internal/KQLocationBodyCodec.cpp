// Location bodies: {"type":"loc","addr","lat","lng"} on the wire, {"messageBodyType":4,
// "address","latitude","longitude"} stored.
#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"

using platform::Value;
namespace J = KQModelJSON;
namespace P = KQBodyCodecParts;

namespace {

// Both forms carry the same three values under different keys, so a new field needs a line in all
// four methods. The base template does the class check, so wire() and stored() receive a location
// body.
class LocationCodec final : public KQMessageBodyCodecFor<KQLocationMessageBody> {
public:
    KQMessageBodyType type() const override { return KQMessageBodyTypeLocation; }
    std::string_view wireTag() const override { return "loc"; }

    // The chatter parameter goes unused because a location has no attachment that would need a
    // local folder.
    std::shared_ptr<IKQMessageBody> fromWire(const Value& d, const std::string&) const override {
        auto object =
            KQChatLocation::initWithLatitude(J::doubleValue(d, "lat"), J::doubleValue(d, "lng"), J::stringValue(d, "addr"));
        return KQLocationMessageBody::initWithChatObject(object);
    }
    std::shared_ptr<IKQMessageBody> fromStored(const Value& d) const override {
        auto object = KQChatLocation::initWithLatitude(J::doubleValue(d, "latitude"), J::doubleValue(d, "longitude"),
                                                       J::stringValue(d, "address"));
        auto body = KQLocationMessageBody::initWithChatObject(object);
        // The body can only be linked once it exists, so this follows its creation; the object was
        // made first.
        object->setMessageBody(body);
        return body;
    }

protected:
    Value wire(const KQLocationMessageBody& body) const override {
        Value o = Value::object();
        o["type"] = "loc";
        // An unset address leaves the key out, while an empty one is written as "".
        P::putIfSet(o, "addr", body.address());
        o["lat"] = J::number(body.latitude());
        o["lng"] = J::number(body.longitude());
        return o;
    }
    Value stored(const KQLocationMessageBody& body) const override {
        Value o = P::typed(KQMessageBodyTypeLocation);
        P::putIfSet(o, "address", body.address());
        o["latitude"] = J::number(body.latitude());
        o["longitude"] = J::number(body.longitude());
        return o;
    }
};

}  // namespace

const KQMessageBodyCodec& KQBodyCodecParts::locationCodec() {
    // Built on the first call and shared from then on; the codec table keeps its address, so this
    // must stay a static and not become a temporary.
    static const LocationCodec codec;
    return codec;
}

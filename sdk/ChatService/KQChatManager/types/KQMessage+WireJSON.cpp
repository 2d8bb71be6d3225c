// The wire form of bodies: the objects of the "bodies" array in a message's JSON envelope.
#include "ChatService/KQChatManager/internal/KQMessageBodyCodec.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/Category/UIImage+Data.h"
#include "Utility/utils/KQLog.h"

using platform::Value;
namespace J = KQModelJSON;

// Picks the codec by the body's own type, the reverse of the lookup by wire tag used for received
// bodies. A null body gives nullopt too.
std::optional<Value> KQMessage::createMessageBodyDictFromBody(const std::shared_ptr<IKQMessageBody>& body) const {
    if (!body) return std::nullopt;
    const auto* codec = KQMessageBodyCodec::forType(body->messageBodyType());
    return codec ? codec->wireDict(*body) : std::nullopt;
}

std::int64_t KQMessage::_messageBodyTypeFromString(const std::string& tag) {
    const auto* codec = KQMessageBodyCodec::forWireTag(tag);
    return codec ? std::int64_t(codec->type()) : 0;
}

platform::CGSize KQMessage::_calculateThumbSize(platform::CGSize size) {
    const double factor = UIImageData::_calculateInSampleSize({120, 90}, size);
    // The factor scales both sides alike, which keeps the aspect ratio: with 0.5, 240 x 180
    // becomes 120 x 90. A factor of 1.0 returns the size untouched.
    if (factor == 1.0) return size;
    return {size.width * factor, size.height * factor};
}

std::shared_ptr<IKQMessageBody> KQMessage::createMessageBodyFromBodyDict(const Value& bodyDict, const Value& messageDict,
                                                                         bool isGroup) {
    if (!bodyDict.is_object()) return nullptr;
    // A missing "type" is looked up as the empty tag.
    const auto* codec = KQMessageBodyCodec::forWireTag(J::stringValue(bodyDict, "type").value_or(""));
    if (!codec) return nullptr;
    const std::string chatter = J::stringValue(messageDict, isGroup ? "to" : "from").value_or("");
    return codec->fromWire(bodyDict, chatter);
}

std::shared_ptr<IKQMessageBody> KQMessage::_messageBodyFromServerDict(const Value& bodyDict, const std::string& chatter,
                                                                      const std::string& tag, bool takesSize) {
    if (chatter.empty()) {
        KQLog("invalid chatter");
        return nullptr;
    }
    // The iterator is compared with end() only once the value is known to be an object, and it is
    // dereferenced only when `hasType` holds.
    auto type = bodyDict.is_object() ? bodyDict.find("type") : bodyDict.end();
    const bool hasType = bodyDict.is_object() && type != bodyDict.end();
    // An absent "type" is accepted and filled in below, but one that is present must be a string
    // equal to the expected tag.
    if (hasType && !(type->is_string() && type->get<std::string>() == tag)) {
        KQLog("invalid body type");
        return nullptr;
    }
    auto url = J::stringValue(bodyDict, "url");
    if (!url || url->empty()) {
        KQLog("invalid url");
        return nullptr;
    }
    // The additions go into a copy, as the caller's object is const.
    Value copy = bodyDict;
    if (!hasType) copy["type"] = tag;
    // Flat dimensions are nested under "size": width 100 and height 50 become a size object with
    // those two values. An existing size object wins over them.
    if (takesSize && copy.contains("width") && copy.contains("height") && !J::objectValue(copy, "size")) {
        copy["size"] = {{"width", copy["width"]}, {"height", copy["height"]}};
    }
    // A minimal envelope: with isGroup false the shared reader takes the chatter from "from", so
    // no other key is needed.
    Value messageDict = Value::object();
    messageDict["from"] = chatter;
    return createMessageBodyFromBodyDict(copy, messageDict, false);
}

// Text bodies: {"type":"txt","msg"} on the wire, {"messageBodyType":1,"text"} stored.
#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"

using platform::Value;
namespace J = KQModelJSON;
namespace P = KQBodyCodecParts;

namespace {

// A missing text still yields a KQChatText, a default-built one, so the body always gets a content
// object and never a null pointer.
std::shared_ptr<KQChatText> textObject(const std::optional<std::string>& text) {
    return text ? KQChatText::initWithText(*text) : std::make_shared<KQChatText>();
}

// Maps the one text field under two keys, "msg" on the wire and "text" in storage; a reader and
// its writer have to keep the same key.
class TextCodec final : public KQMessageBodyCodecFor<KQTextMessageBody> {
public:
    KQMessageBodyType type() const override { return KQMessageBodyTypeText; }
    std::string_view wireTag() const override { return "txt"; }

    std::shared_ptr<IKQMessageBody> fromWire(const Value& d, const std::string&) const override {
        return KQTextMessageBody::initWithChatObject(textObject(J::stringValue(d, "msg")));
    }
    std::shared_ptr<IKQMessageBody> fromStored(const Value& d) const override {
        return storedTextBody(J::stringValue(d, "text"));
    }

protected:
    Value wire(const KQTextMessageBody& body) const override {
        Value o = Value::object();
        o["type"] = "txt";
        P::putIfSet(o, "msg", body.text());
        return o;
    }
    Value stored(const KQTextMessageBody& body) const override {
        Value o = P::typed(KQMessageBodyTypeText);
        P::putIfSet(o, "text", body.text());
        return o;
    }
};

}  // namespace

// Takes the bare text rather than a stored object, so a body can be built without any JSON;
// fromStored goes through here too.
std::shared_ptr<IKQMessageBody> KQMessageBodyCodec::storedTextBody(const std::optional<std::string>& text) {
    auto object = textObject(text);
    auto body = KQTextMessageBody::initWithChatObject(object);
    // The back link can be set only now, since the body is built around the object and does not
    // exist before.
    object->setMessageBody(body);
    return body;
}

const KQMessageBodyCodec& KQBodyCodecParts::textCodec() {
    // Built on the first call, with thread-safe initialisation, and kept until the program ends,
    // so callers may hold the reference.
    static const TextCodec codec;
    return codec;
}

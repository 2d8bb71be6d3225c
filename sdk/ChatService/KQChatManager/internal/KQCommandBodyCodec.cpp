// Command bodies: {"type":"cmd","action","param"} on the wire, {"messageBodyType":7,"action"}
// stored (the parameters are not kept).
#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"
#include "ChatService/KQChatManager/types/KQChatCommand.h"
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"

using platform::Value;
namespace J = KQModelJSON;
namespace P = KQBodyCodecParts;

namespace {

class CommandCodec final : public KQMessageBodyCodecFor<KQCommandMessageBody> {
public:
    KQMessageBodyType type() const override { return KQMessageBodyTypeCommand; }
    std::string_view wireTag() const override { return "cmd"; }

    std::shared_ptr<IKQMessageBody> fromWire(const Value& d, const std::string&) const override {
        auto object = std::make_shared<KQChatCommand>();
        object->setCmd(J::stringValue(d, "action"));
        if (auto p = d.find("param"); p != d.end() && p->is_array() && !p->empty()) object->setParams(*p);
        return KQCommandMessageBody::initWithChatObject(object);
    }
    std::shared_ptr<IKQMessageBody> fromStored(const Value& d) const override {
        auto object = std::make_shared<KQChatCommand>();
        object->setCmd(J::stringValue(d, "action"));
        auto body = KQCommandMessageBody::initWithChatObject(object);
        object->setMessageBody(body);
        return body;
    }

protected:
    Value wire(const KQCommandMessageBody& body) const override {
        Value o = Value::object();
        o["type"] = "cmd";
        P::putIfSet(o, "action", body.action());
        const Value params = body.params();
        if (params.is_array() && !params.empty()) o["param"] = params;
        return o;
    }
    Value stored(const KQCommandMessageBody& body) const override {
        Value o = P::typed(KQMessageBodyTypeCommand);
        // Written even when empty: a missing action reads back as the default one.
        if (auto action = body.action()) o["action"] = *action;
        return o;
    }
};

}  // namespace

const KQMessageBodyCodec& KQBodyCodecParts::commandCodec() {
    static const CommandCodec codec;
    return codec;
}

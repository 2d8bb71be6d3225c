#pragma once
// One codec per message body type. Each writes and reads both JSON forms of its bodies: the
// wire form (an object of a message envelope's "bodies" array, tagged by "type") and the
// stored form (an object of the stored body list, tagged by "messageBodyType"). KQMessage's
// JSON members find the codec by type or by wire tag; nothing else switches over body types
// to write or read JSON.
//
// Threads: codecs hold no state; any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "platform/Value.h"

class KQMessageBodyCodec {
public:
    virtual ~KQMessageBodyCodec() = default;

    virtual KQMessageBodyType type() const = 0;
    // "txt", "img", "video", "loc", "audio", "file" or "cmd".
    virtual std::string_view wireTag() const = 0;

    // The body's objects; nullopt when the body is not of this codec's class.
    virtual std::optional<platform::Value> wireDict(const IKQMessageBody& body) const = 0;
    virtual std::optional<platform::Value> storedDict(const IKQMessageBody& body) const = 0;
    // A body from a received object; attachments get their local paths in the folders of
    // `chatter` (the sender, or the group). Never nullptr.
    virtual std::shared_ptr<IKQMessageBody> fromWire(const platform::Value& dict, const std::string& chatter) const = 0;
    // A body from a stored object, files and states as they were stored. Never nullptr.
    virtual std::shared_ptr<IKQMessageBody> fromStored(const platform::Value& dict) const = 0;

    // The codec of a type or a wire tag; nullptr when there is none.
    static const KQMessageBodyCodec* forType(std::int64_t type);
    static const KQMessageBodyCodec* forWireTag(std::string_view tag);

    // The stored text body with this text (none: an empty text object), built without a JSON
    // object for the stored list's fast path.
    static std::shared_ptr<IKQMessageBody> storedTextBody(const std::optional<std::string>& text);
};

// The class check shared by every codec: the writers get the body as its own class.
template <class Body>
class KQMessageBodyCodecFor : public KQMessageBodyCodec {
public:
    std::optional<platform::Value> wireDict(const IKQMessageBody& body) const final {
        const auto* b = dynamic_cast<const Body*>(&body);
        return b ? std::optional<platform::Value>(wire(*b)) : std::nullopt;
    }
    std::optional<platform::Value> storedDict(const IKQMessageBody& body) const final {
        const auto* b = dynamic_cast<const Body*>(&body);
        return b ? std::optional<platform::Value>(stored(*b)) : std::nullopt;
    }

protected:
    virtual platform::Value wire(const Body& body) const = 0;
    virtual platform::Value stored(const Body& body) const = 0;
};

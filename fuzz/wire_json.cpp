// Fuzz target for the message JSON received from peers: the envelope reader turns the input
// into a message as one-to-one, group, chatroom or anonymous record (the first byte chooses).
// The envelope written back must parse, and a one-to-one one must read back to itself; the
// stored forms of the bodies and the archive must read back as well. The input read as a stored
// body list gives the same bodies through the stored-text reader as through the JSON tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"
#include "ChatService/KQChatManager/types/KQGroupOccupantMap.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/foundation/Home.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "wire_json.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

KQReceivedChatRecord recordFor(std::uint8_t mode, std::string raw) {
    KQReceivedChatRecord record;
    record.fromUsername = "bob";
    record.fromGroupId = "g1";
    record.toUsername = "alice";
    record.anonymousNick = (mode & 8) ? "masked" : "";
    record.chatId = "srv-1";
    record.timestamp = 1700000000123;
    record.isGroup = mode & 1;
    record.isChatroom = mode & 2;
    record.isAnonymous = mode & 4;
    record.rawMessage = std::move(raw);
    return record;
}

// The envelope with every image and video "thumb_secret" that equals the body's secret left
// out. The wire form writes no empty "thumb_secret" and reads a missing one as the secret, so
// an empty thumbnail secret beside a non-empty secret comes back as the secret: the two texts
// may differ there and only there.
std::string withoutFallbackThumbSecrets(const std::string& raw) {
    auto envelope = platform::parseJSON(raw);
    if (!envelope) return raw;
    if (auto bodies = envelope->find("bodies"); bodies != envelope->end() && bodies->is_array()) {
        for (auto& body : *bodies) {
            const auto type = body.value("type", std::string());
            if (type != "img" && type != "video") continue;
            if (body.value("thumb_secret", std::string()) == body.value("secret", std::string()))
                body.erase("thumb_secret");
        }
    }
    return platform::toJSONString(*envelope);
}

void checkStoredReader(std::string_view text) {
    const auto parsed = platform::parseJSON(text);
    const auto tree = parsed && parsed->is_array() ? KQMessage::createMessageBodysFromDicts(*parsed) : KQMessage::BodyList{};
    const auto read = KQMessage::storedBodies(text);
    check(read.size() == tree.size());
    check(KQMessage::storedBodiesString(read) == KQMessage::storedBodiesString(tree));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Nobody is signed in, so no chat folder is made; the home is a scratch folder all the same.
    const auto home = std::filesystem::temp_directory_path() / "fuzz_wire_json_home";
    std::filesystem::create_directories(home);
    platform::Home::setRoot(home.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    (void)KQGroupOccupantMap::occupantMapWithJSONString(input);
    checkStoredReader(input);

    auto message = KQMessageEnvelope::messageFromRecord(recordFor(mode, input), nullptr, "alice");
    if (!message) return 0;
    const auto raw = KQMessageEnvelope::rawString(*message, "");
    check(raw.has_value());
    check(platform::parseJSON(*raw).has_value());
    // Written once, a one-to-one envelope is in its own form: read and written again it is
    // the same. (A received group message names the group as its sender, so it differs.)
    if ((mode & 7) == 0) {
        auto again = KQMessageEnvelope::messageFromRecord(recordFor(mode, *raw), nullptr, "alice");
        check(again != nullptr);
        const auto rawAgain = KQMessageEnvelope::rawString(*again, "");
        check(rawAgain.has_value());
        check(withoutFallbackThumbSecrets(*rawAgain) == withoutFallbackThumbSecrets(*raw));
    }

    // The stored body list and the archive read back to the same text.
    const std::string stored = KQMessage::storedBodiesString(message->messageBodies());
    if (!stored.empty()) {
        auto list = platform::parseJSON(stored);
        check(list && list->is_array());
        check(KQMessage::storedBodiesString(KQMessage::createMessageBodysFromDicts(*list)) == stored);
        checkStoredReader(stored);
    }
    // A message without bodies has no archive that restores (the archive's own rule).
    if (message->messageBodies().empty()) return 0;
    platform::Value coder = platform::Value::object();
    message->encodeWithCoder(coder);
    auto restored = KQMessage::initWithCoder(coder);
    check(restored != nullptr);
    platform::Value coderAgain = platform::Value::object();
    restored->encodeWithCoder(coderAgain);
    check(platform::toJSONString(coderAgain) == platform::toJSONString(coder));
    return 0;
}

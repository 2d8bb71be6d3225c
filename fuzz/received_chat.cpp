// Fuzz target for how the session manager reads a received message stanza: the input is one
// stanza's XML (or, after a first byte 'T', a delay stamp). Every reading must hold up: stamps
// parse or not without fault, records carry bare JIDs only, and the group filter and the
// record test agree where they must.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"
#include "xmpp/XMPPJID.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkBare(const std::string& jid) {
    if (jid.empty()) return;
    auto parsed = XMPPJID::jidWithString(jid);
    check(parsed.has_value());
    check(parsed->resource().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] == 'T') {
        if (auto ms = XMPPParseDateTime(input)) {
            // A stamp that reads is a whole date-time: digits in every field's place, the
            // separators where they belong, and no time before year 1.
            check(input.size() >= 20);
            for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) check(input[i] >= '0' && input[i] <= '9');
            check(input[4] == '-' && input[7] == '-' && input[10] == 'T' && input[13] == ':' && input[16] == ':');
            check(*ms >= -62135596800000LL - 86400000LL);
        }
        return 0;
    }
    auto element = XMPPElement::elementWithXMLString(input);
    if (!element) return 0;
    auto message = XMPPMessage::messageFromElement(element);
    if (!message) return 0;

    (void)XMPPTimestampOfMessage(*message, 0);
    (void)XMPPRemoteChatState(*message);
    (void)XMPPDuplicateSenderOfMessage(*message);
    const bool passes = XMPPIsReceivedGroupMessage(*message);
    const bool record = XMPPIsGroupRecordMessage(*message);
    // A group chat with text from an occupant passes unless it is a room subject.
    if (record && !message->elementForName("subject")) check(passes);
    (void)XMPPIsStoredChatroomMessage(*message);

    for (const auto& chat : {XMPPChatRecordOfMessage(*message, 1), XMPPGroupRecordOfMessage(*message, 1)}) {
        checkBare(chat->fromJid());
        checkBare(chat->toJid());
        check(chat->rawMessage() == message->body());
        (void)chat->description();
    }
    return 0;
}

// Fuzz target for reading received call signalling: the input is one IQ's XML. The Jingle
// readers (action, sid, media description, reason, session info, error code) and the relay
// reply reader must hold up and agree with each other; the media description read from it
// must be writable again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto iq = XMPPIQ::iqFromElement(XMPPElement::elementWithXMLString(input));
    if (!iq) return 0;
    auto error = jingleErrorForIQ(*iq);
    check((error != nullptr) == iq->isErrorIQ());
    if (error) check(error->errorCode() == 1034 || error->errorCode() == 1041 || error->errorCode() == 1036);

    auto item = toJingleItem(iq);
    check((item != nullptr) == isJingleIQ(iq));
    if (item) {
        check(item->sid == sessionIdForJingleIq(iq));
        check(item->action == jingleActionForIQ(iq));
        check(item->action >= 0 && item->action <= 5);
        check(item->sdp && item->sdp->candidatesStrLen() == static_cast<std::int32_t>(item->sdp->candidatesJsonString().size()));
        check(item->sdp->mediaType() == 0 || item->sdp->mediaType() == 1);
        for (const auto& content : item->sdp->toContentElements()) check(content->name() == "content");
        auto jingle = iq->elementForName("jingle", XMPPJingleNamespace);
        auto reason = changeReasonForJingle(*jingle);
        check(reason == 0 || (reason >= 2 && reason <= 6));
        auto info = sessionInfoReportForJingle(*jingle);
        check((info.status == 3 || info.status == 5) && info.type >= 0 && info.type <= 4);
    }

    if (isRelayIQ(*iq)) {
        relayReplyIsAcknowledgement(*iq);
        auto reply = readRelayReply(*iq, "alice");
        for (const auto& [role, candidate] : reply.relayPairs) {
            check(role == "local" || role == "remote");
            check(candidate && candidate->type() == "relayMS");
        }
        if (reply.turnServers)
            for (const auto& server : *reply.turnServers) check(!server.empty());
        check(reply.relaySet.size() == reply.relayPairs.size());
    }
    return 0;
}

#pragma once
// The Jingle and relay IQs of call signalling: the trees this client sends (attribute order
// fixed) and the readers of what it receives, with the mappings between wire names and the
// client's numbers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CallService/KQCallManager/internal/KQCandidate.h"
#include "CallService/KQCallManager/internal/KQSDP.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleItem.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleStatisticsInfo.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "xmpp/XMPPIQ.h"

// ---- readers ---------------------------------------------------------------------------------

// The IQ has a "jingle" child in urn:xmpp:jingle:1 (false for nullptr).
bool isJingleIQ(const XMPPIQPtr& iq);
// 4 "session-terminate", 1 "session-initiate", 2 "session-accept", 3 "call-accept",
// 5 "session-info"; 0 for anything else.
XMPPJingleActionType actionTypeFromString(const std::optional<std::string>& name);
XMPPJingleActionType jingleActionForIQ(const XMPPIQPtr& iq);
// Action, sid and the SDP read from the "jingle" child; nullptr when no Jingle IQ.
XMPPJingleItemPtr toJingleItem(const XMPPIQPtr& iq);
// The "jingle" child's sid; "" when there is none.
std::string sessionIdForJingleIq(const XMPPIQPtr& iq);

// The client error an IQ of type "error" carries, from its "error" child's "code": 503 ->
// 1034, 501 -> 1041, anything else (none too) -> 1036. nullptr for other types.
std::shared_ptr<KQError> jingleErrorForIQ(const XMPPIQ& iq);

// Change reason of the call engine -> the reason sent: 3 success, 4 decline, 5 busy,
// 6 failed-transport, anything else cancel.
XMPPJingleReason jingleReasonForChangeReason(std::int64_t changeReason);
// The first child of the "jingle" element's "reason" -> the change reason reported.
std::int64_t changeReasonForJingle(const XMPPElement& jingle);

// What a received session-info reports: the status value and the info type.
struct XMPPJingleSessionInfoReport {
    std::int64_t status;
    std::int64_t type;
};
XMPPJingleSessionInfoReport sessionInfoReportForJingle(const XMPPElement& jingle);

// A relay IQ: a "query" in urn:xmpp:media-conference.
bool isRelayIQ(const XMPPIQ& iq);
// A relay reply whose first ConferencePacketExtension holds a "result" child.
bool relayReplyIsAcknowledgement(const XMPPIQ& iq);

struct XMPPRelayReply {
    // Set only when the reply lists at least one "turnServer" (empty texts skipped).
    std::optional<std::vector<std::string>> turnServers;
    // "local" (this device's allocation) and "remote".
    std::map<std::string, KQCandidatePtr> relayPairs;
    // "caller" and "callee" dictionaries, as the ICE configuration's "relayMS" takes them.
    platform::Value relaySet = platform::Value::object();
};
// `ownUsername` is this device's user name; the comparison ignores letter case.
XMPPRelayReply readRelayReply(const XMPPIQ& iq, const std::string& ownUsername);

// ---- builders --------------------------------------------------------------------------------

// The "statistics" element; `duration` only for session-terminate.
XMPPElementPtr jingleStatisticsElement(const XMPPJingleStatisticsInfo::Values& values,
                                       const std::optional<std::string>& duration);
// Whole seconds since the answer, "0" when not answered.
std::string jingleCallDuration(const XMPPJingleStatisticsInfo::Values& values, double nowSeconds);

XMPPIQPtr jingleSessionInitiateIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                                  const std::string& sid, const KQSDPPtr& sdp, const XMPPElementPtr& statistics);
XMPPIQPtr jingleSessionAcceptIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                                const std::string& sid, const KQSDPPtr& sdp, const XMPPElementPtr& statistics);
XMPPIQPtr jingleCallAcceptIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                             const std::string& sid, const XMPPElementPtr& statistics);
XMPPIQPtr jingleSessionTerminateIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                                   const std::string& sid, XMPPJingleReason reason, const XMPPElementPtr& statistics);
XMPPIQPtr jingleSessionInfoIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                              const std::string& sid, XMPPJingleSessionInfoType type,
                              const XMPPElementPtr& statistics);
// "join-p2p-video" for media type 1, else "join-p2p-voice".
XMPPIQPtr relayJoinIQ(const std::string& sid, const std::string& ownJid, const std::string& serviceDomain,
                      std::int64_t mediaType, const std::string& calleeUsername);
XMPPIQPtr relayRemoveIQ(const std::string& sid, const std::string& ownJid, const std::string& serviceDomain,
                        const std::string& conferenceId);

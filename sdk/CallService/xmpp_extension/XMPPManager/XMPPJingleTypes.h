#pragma once
// Names and numbers of call signalling: Jingle actions, reasons and session-info types, the
// namespaces of the Jingle and relay IQs, and the change reasons of the call engine.
#include <cstdint>

inline constexpr const char* XMPPJingleNamespace = "urn:xmpp:jingle:1";
inline constexpr const char* XMPPJingleRTPNamespace = "urn:xmpp:jingle:apps:rtp:1";
inline constexpr const char* XMPPJingleRTPInfoNamespace = "urn:xmpp:jingle:apps:rtp:info:1";
inline constexpr const char* XMPPJingleICEUDPNamespace = "urn:xmpp:jingle:transports:ice-udp:1";
inline constexpr const char* XMPPJingleXTLSNamespace = "urn:xmpp:jingle:security:xtls:0";
inline constexpr const char* XMPPJingleErrorsNamespace = "urn:xmpp:jingle:errors:1";
inline constexpr const char* XMPPMediaConferenceNamespace = "urn:xmpp:media-conference";

// The resource of clients that take calls; the caller addresses the callee's JID with it.
inline constexpr const char* XMPPJingleCalleeResource = "mobile";

using XMPPJingleActionType = std::int64_t;
enum : XMPPJingleActionType {
    XMPPJingleActionNone = 0,
    XMPPJingleActionSessionInitiate = 1,
    XMPPJingleActionSessionAccept = 2,
    XMPPJingleActionCallAccept = 3,
    XMPPJingleActionSessionTerminate = 4,
    XMPPJingleActionSessionInfo = 5,
    XMPPJingleActionContentAccept = 6,
    XMPPJingleActionTransportReplace = 16,
};

using XMPPJingleReason = std::int64_t;
enum : XMPPJingleReason {
    XMPPJingleReasonSuccess = 0,
    XMPPJingleReasonBusy = 1,
    XMPPJingleReasonCancel = 2,
    XMPPJingleReasonConnectivityError = 3,
    XMPPJingleReasonDecline = 4,
    XMPPJingleReasonAlternativeSession = 5,
    XMPPJingleReasonFailedTransport = 8,
    XMPPJingleReasonTimeout = 14,
    XMPPJingleReasonUnsupportedApplications = 16,
};

using XMPPJingleSessionInfoType = std::int64_t;
enum : XMPPJingleSessionInfoType {
    XMPPJingleSessionInfoMute = 0,
    XMPPJingleSessionInfoUnmute = 1,
    XMPPJingleSessionInfoVideoPause = 2,
    XMPPJingleSessionInfoVideoResume = 3,
};

// Change reasons of a call status report.
enum : std::int64_t {
    XMPPCallReasonNone = 0,
    XMPPCallReasonNoResponse = 2,
    XMPPCallReasonHangup = 3,
    XMPPCallReasonReject = 4,
    XMPPCallReasonBusy = 5,
    XMPPCallReasonFailure = 6,
};

// A call session's status. The caller goes Ringing (set up) -> Started (offer out, ringing) ->
// Negotiating (media answer in) -> IceReady -> Answered; the callee Ringing (offer in) ->
// Started (media answer out) -> Negotiating -> IceReady -> Answered (accepted). Ended is the
// one end of both.
enum XMPPCallStatus : std::int64_t {
    XMPPCallStatusEnded = 0,
    XMPPCallStatusRinging = 1,
    XMPPCallStatusStarted = 2,
    XMPPCallStatusNegotiating = 4,
    XMPPCallStatusIceReady = 5,
    XMPPCallStatusAnswered = 6,
};

// How ICE connected a call: not yet, directly, or through the media server's relay.
enum XMPPCallConnectType : std::int64_t {
    XMPPCallConnectNone = 0,
    XMPPCallConnectDirect = 1,
    XMPPCallConnectRelay = 2,
};

#pragma once
// Values and stanzas of the session manager's sign-in and connection handling.
#include <string>
#include <string_view>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPIQ.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPPresence.h"

class KQError;

// The SDK version with every "." after the first removed ("2.2.6" -> "2.26").
std::string XMPPVersionText(std::string_view sdkVersion);
// Keep-alive seconds: 4 x ping interval - 20, the mobile interval for connection type 1 or > 2.
double XMPPKeepAliveInterval(double pingIntervalWIFI, double pingIntervalWWAN, int connectionType);
// The reconnect delay after a scheduled attempt: min(delay + 5, 30).
double XMPPNextReconnectDelay(double delay);
// Written inside the bind request: this client confirms every stanza it gets, so the service
// holds what it writes to the session from its bind (its stored messages follow the bind answer,
// before the version answer can reach it).
XMPPElementPtr XMPPConfirmingBindExtension();
// The version answer sent at every authentication: IQ "result" without id to the chat domain.
XMPPIQPtr XMPPVersionIQ(std::string_view chatDomain, std::string_view sdkVersion);

// The time-statistics presence: type "time_statistics", "id" = `uuid`; "im_login_time" and
// "chat_login_time" ("%.0lf") only when their duration is positive, then "version" and "os".
XMPPPresencePtr XMPPTimeStatisticsPresence(std::string_view uuid, double imLoginTime, double chatLoginTime,
                                           std::string_view sdkVersion);
// For a stanza of type "error" with an "error" child: its "code" and the text of its "text"
// child ("" without one); nullptr otherwise.
std::shared_ptr<KQError> XMPPErrorWithXMPPMessage(const XMPPMessage& message);

// Stream errors that end a session: a "conflict" in the streams namespace whose "text" is
// "Replaced by new connection" / "User removed" (any case); "system-shutdown".
bool XMPPIsLoginFromOtherDevice(const XMPPElement& error);
bool XMPPIsRemovedFromServer(const XMPPElement& error);
bool XMPPIsServerShutdown(const XMPPElement& error);

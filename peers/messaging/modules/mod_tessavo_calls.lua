-- Call signalling on the service (load on the user host):
--  * the relay service: "urn:xmpp:media-conference" IQs to the host. "join-p2p-voice" and
--    "join-p2p-video" (with the callee's user name) open a conference on the media relay with
--    one allocation per party (conference id, relay address and port, registration code,
--    audio and video channel ids) and answer with the STUN servers of the configuration
--    ("tessavo_stun_servers", "host:port" texts); "remove-p2p" (with a conference id) closes
--    the caller's conference and is answered with a "result" marker.
--  * an offer ("session-initiate") to a full JID that is not online comes back to the caller
--    as an error that keeps the offer's "jingle" element and carries the legacy code 503.
-- Tests order relay failures on prosody's HTTP server:
--   PUT    /tessavo-calls/relay-failure   (every join is answered with an error from now on)
--   DELETE /tessavo-calls/relay-failure
-- and the media relay asks for the allocations of a call by either party's conference id:
--   GET    /tessavo-calls/conference/<id> -> {"caller": {...}, "callee": {...}}, each with
--          "conferenceId", "rcode", "channelId" and "vchannelId"; 404 for an unknown id
-- behind "Authorization: Bearer <tessavo_admin_secret>", from loopback only.

local st = require "util.stanza";
local jid_split = require "util.jid".split;
local jid_bare = require "util.jid".bare;
local random = require "util.random";
local hex = require "util.hex";
local json = require "util.json";

local authorised = module:require("tessavo_admin_secret").authorised;

local xmlns_conference = "urn:xmpp:media-conference";
local xmlns_jingle = "urn:xmpp:jingle:1";
local stun_servers = module:get_option_array("tessavo_stun_servers", {});
local relay_ip = module:get_option_string("tessavo_media_relay_ip", "127.0.0.1");
local relay_port = module:get_option_number("tessavo_media_relay_port", 7000);
local full_sessions = prosody.full_sessions;

local conferences = {}; -- conference id -> bare JID of the caller that opened it
local calls = {}; -- conference id -> { caller = allocation, callee = allocation } of its call
local next_channel = 1000;
local relay_failure = false;

-- A node "<org>#<app>_<name>" names the user <name>; any other node is the name itself.
local function username_of(node)
	if not node then return ""; end
	local name = node:match("^[^#_]*#[^_]*_(.+)$");
	return name or node;
end

local function token(bytes) return hex.to(random.bytes(bytes)); end

-- One party's allocation on the media relay: its element and the record the relay asks for.
local function allocation(username, conference)
	local record = { conferenceId = conference, rcode = token(8), channelId = next_channel, vchannelId = next_channel + 1 };
	next_channel = next_channel + 2;
	local extension = st.stanza("ConferencePacketExtension");
	extension:text_tag("username", username);
	extension:text_tag("conferenceId", conference);
	extension:text_tag("serverIp", relay_ip);
	extension:text_tag("serverPort", tostring(relay_port));
	extension:text_tag("rcode", record.rcode);
	extension:text_tag("channelId", tostring(record.channelId));
	extension:text_tag("vchannelId", tostring(record.vchannelId));
	return extension, record;
end

module:hook("iq-set/host/" .. xmlns_conference .. ":query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local extension = stanza.tags[1]:get_child("ConferencePacketExtension", xmlns_conference);
	local action = extension and extension:get_child_text("action");
	local caller = jid_bare(stanza.attr.from or "");
	if action == "join-p2p-voice" or action == "join-p2p-video" then
		local callee = extension:get_child_text("username");
		if relay_failure or not callee or callee == "" then
			-- The request's query goes back with the error, by which the client knows the answer.
			local reply = st.stanza("iq", { type = "error", id = stanza.attr.id, from = stanza.attr.to, to = stanza.attr.from });
			reply:add_child(st.clone(stanza.tags[1]));
			reply:tag("error", { type = "wait", code = "500" })
				:tag("resource-constraint", { xmlns = "urn:ietf:params:xml:ns:xmpp-stanzas" }):up():up();
			origin.send(reply);
			return true;
		end
		local caller_node = jid_split(caller);
		local reply = st.reply(stanza):tag("query", { xmlns = xmlns_conference });
		reply:tag("turnServerList");
		for _, server in ipairs(stun_servers) do reply:text_tag("turnServer", server); end
		reply:up();
		local own, theirs = token(6), token(6);
		conferences[own] = caller;
		conferences[theirs] = caller;
		local own_element, own_record = allocation(username_of(caller_node), own);
		local their_element, their_record = allocation(callee, theirs);
		reply:add_child(own_element);
		reply:add_child(their_element);
		local call = { caller = own_record, callee = their_record };
		calls[own], calls[theirs] = call, call;
		origin.send(reply);
		module:log("debug", "Relay %s for %s and %s", action, caller, callee);
		return true;
	elseif action == "remove-p2p" then
		local conference = extension:get_child_text("conferenceId");
		if conference and conferences[conference] == caller then
			local call = calls[conference];
			if call then
				calls[call.caller.conferenceId], calls[call.callee.conferenceId] = nil, nil;
				conferences[call.caller.conferenceId], conferences[call.callee.conferenceId] = nil, nil;
			end
			conferences[conference] = nil;
		end
		origin.send(st.reply(stanza):tag("query", { xmlns = xmlns_conference })
			:tag("ConferencePacketExtension"):tag("result"):up():up());
		return true;
	end
	origin.send(st.error_reply(stanza, "modify", "bad-request"));
	return true;
end);

-- Ahead of the routing of IQs to full JIDs (mod_iq), which bounces without the offer.
module:hook("iq/full", function(event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type ~= "set" or full_sessions[stanza.attr.to] then return; end
	local jingle = stanza:get_child("jingle", xmlns_jingle);
	if not jingle or jingle.attr.action ~= "session-initiate" then return; end
	local reply = st.stanza("iq", { type = "error", id = stanza.attr.id, from = stanza.attr.to, to = stanza.attr.from });
	reply:add_child(st.clone(jingle));
	reply:tag("error", { type = "cancel", code = "503" })
		:tag("service-unavailable", { xmlns = "urn:ietf:params:xml:ns:xmpp-stanzas" }):up():up();
	origin.send(reply);
	return true;
end, 10);

local function answer(event, status, text)
	event.response.status_code = status;
	event.response.headers.content_type = "text/plain; charset=utf-8";
	return text or "";
end

local function order_failure(event)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	relay_failure = true;
	return answer(event, 200, "ordered");
end

local function cancel_failure(event)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	relay_failure = false;
	return answer(event, 200, "cancelled");
end

local function conference_allocations(event, id)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	local call = id and calls[id];
	if not call then return answer(event, 404, "unknown conference"); end
	event.response.status_code = 200;
	event.response.headers.content_type = "application/json";
	return json.encode(call);
end

module:depends("http");
module:provides("http", {
	default_path = "/tessavo-calls";
	route = {
		["PUT /relay-failure"] = order_failure;
		["DELETE /relay-failure"] = cancel_failure;
		["GET /conference/*"] = conference_allocations;
	};
});

-- The service's answers to chat messages.
--
-- Every "chat" or "groupchat" message with a body that a client sends gets a server id. The
-- message is delivered under that id (so that the receiver's acknowledgements and a room's
-- echo name the id the sender's client switches to), and the sender then gets the
-- send-success answer from the domain:
--   <message from='domain' to='sender'><received xmlns='urn:xmpp:receipts' mid='SERVER-ID'>
--     CLIENT-ID</received><body/></message>
-- A refusal met on the way (for example an unknown receiver) reaches the sender first, as an
-- error stanza carrying the server id, so the client files it under that id before the answer
-- arrives.
--
-- A resend is not a new message: a chat or groupchat from the same account to the same
-- receiver under a client id the service took within the resend window (a client resends after
-- a reconnect when the answer did not reach it) is answered with the server id it got the
-- first time and is not delivered again.
--
-- Clients confirm every stanza they get with a bodiless message holding "received" in the
-- receipts namespace. Those confirmations are for the service: they end here and are not
-- passed on (passed on, two clients would confirm each other's confirmations forever); the
-- delivery module hears of each ("tessavo/confirmation") to let go of what it holds.
--
-- Message errors sent to clients also get the legacy numeric "code" the client reads.

local st = require "util.stanza";
local jid_bare = require "util.jid".bare;
local filters = require "util.filters";
local gettime = require "util.time".now;

local xmlns_receipts = "urn:xmpp:receipts";
local xmlns_sid = "urn:xmpp:sid:0";
local core_post_stanza = prosody.core_post_stanza;

-- Server ids: milliseconds since 1970 times 4096 plus a sequence within the millisecond;
-- increasing, and unique across restarts as long as the clock does not run back by more
-- than the service was down.
local last_ms, sequence = 0, 0;
local function new_server_id()
	local ms = math.floor(gettime() * 1000);
	if ms <= last_ms then
		ms = last_ms;
		sequence = sequence + 1;
		if sequence >= 4096 then
			ms, sequence = ms + 1, 0;
		end
	else
		sequence = 0;
	end
	last_ms = ms;
	return string.format("%d", ms * 4096 + sequence);
end

-- Client ids taken: sender, receiver, type and client id -> server id, for the resend window;
-- oldest first in `taken_order` so that expiry and the size bound drop from its head.
local resend_window = module:get_option_number("tessavo_resend_window", 3600);
local max_taken = module:get_option_number("tessavo_resend_memory", 200000);
local taken, taken_order, order_head, order_tail = {}, {}, 1, 0;

local function forget_old(now)
	while order_head <= order_tail do
		local entry = taken_order[order_head];
		if now - entry.at <= resend_window and order_tail - order_head < max_taken then break; end
		if taken[entry.key] == entry then taken[entry.key] = nil; end
		taken_order[order_head] = nil;
		order_head = order_head + 1;
	end
end

local function taken_key(origin, stanza, client_id)
	return table.concat({ jid_bare(origin.full_jid) or "", jid_bare(stanza.attr.to or "") or "",
		stanza.attr.type, client_id }, "\0");
end

local function answer(origin, client_id, server_id)
	origin.send(st.message({ from = module.host, to = origin.full_jid })
		:text_tag("received", client_id, { xmlns = xmlns_receipts, mid = server_id })
		:tag("body"):up());
end

local answered_types = { chat = true, groupchat = true };
local in_progress = setmetatable({}, { __mode = "k" });

local function is_confirmation(stanza)
	return stanza.attr.type ~= "error"
		and stanza:get_child("received", xmlns_receipts) ~= nil
		and stanza:get_child("body") == nil;
end

module:hook("pre-stanza", function(event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.name ~= "message" or origin.type ~= "c2s" or in_progress[stanza] then
		return;
	end
	if is_confirmation(stanza) then
		local received = stanza:get_child("received", xmlns_receipts);
		module:fire_event("tessavo/confirmation", { origin = origin, id = received.attr.id or stanza.attr.id });
		event.reason = "stanza confirmation for the service";
		return true;
	end
	if not answered_types[stanza.attr.type] or stanza:get_child("body") == nil then
		return;
	end

	local client_id = stanza.attr.id;
	local has_client_id = client_id and client_id ~= "";
	local key;
	if has_client_id then
		local now = gettime();
		forget_old(now);
		key = taken_key(origin, stanza, client_id);
		local earlier = taken[key];
		if earlier then
			answer(origin, client_id, earlier.server_id);
			event.reason = "resend of a message already taken";
			return true;
		end
	end

	local server_id = new_server_id();
	if stanza.attr.type == "groupchat" then
		-- The sender's own copy of a group message names the client id (the room module
		-- keeps it for that copy only); what a client wrote there itself is not believed.
		stanza:maptags(function(tag)
			if tag.name == "origin-id" and tag.attr.xmlns == xmlns_sid then return nil; end
			return tag;
		end);
		if has_client_id then stanza:add_direct_child(st.stanza("origin-id", { xmlns = xmlns_sid, id = client_id })); end
	end
	if key then
		local entry = { key = key, server_id = server_id, at = gettime() };
		taken[key] = entry;
		order_tail = order_tail + 1;
		taken_order[order_tail] = entry;
	end
	stanza.attr.id = server_id;
	in_progress[stanza] = true;
	core_post_stanza(origin, stanza, true);
	in_progress[stanza] = nil;

	if has_client_id then answer(origin, client_id, server_id); end
	event.reason = "delivered with the send-success answer";
	return true;
end, 1000);

local add_code = module:require("tessavo_legacy_codes").add_code;

local function add_legacy_code(stanza)
	if type(stanza) == "table" and stanza.name == "message" and stanza.attr.type == "error" then
		add_code(stanza);
	end
	return stanza;
end

module:hook("resource-bind", function(event)
	filters.add_filter(event.session, "stanzas/out", add_legacy_code);
end);

function module.unload()
	for _, user in pairs(prosody.hosts[module.host] and prosody.hosts[module.host].sessions or {}) do
		for _, session in pairs(user.sessions or {}) do
			filters.remove_filter(session, "stanzas/out", add_legacy_code);
		end
	end
end

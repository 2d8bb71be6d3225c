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
-- Clients confirm every stanza they get with a bodiless message holding "received" in the
-- receipts namespace. Those confirmations are for the service: they end here and are not
-- passed on (passed on, two clients would confirm each other's confirmations forever).
--
-- Message errors sent to clients also get the legacy numeric "code" the client reads.

local st = require "util.stanza";
local filters = require "util.filters";
local gettime = require "util.time".now;

local xmlns_receipts = "urn:xmpp:receipts";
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
		event.reason = "stanza confirmation for the service";
		return true;
	end
	if not answered_types[stanza.attr.type] or stanza:get_child("body") == nil then
		return;
	end

	local client_id = stanza.attr.id;
	local server_id = new_server_id();
	stanza.attr.id = server_id;
	in_progress[stanza] = true;
	core_post_stanza(origin, stanza, true);
	in_progress[stanza] = nil;

	if client_id and client_id ~= "" then
		origin.send(st.message({ from = module.host, to = origin.full_jid })
			:text_tag("received", client_id, { xmlns = xmlns_receipts, mid = server_id })
			:tag("body"):up());
	end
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

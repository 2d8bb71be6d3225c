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
-- first time and is not delivered again. What was taken is kept in the service's storage as
-- well (one log per sender, pruned to the window and the size bound), so a resend after a
-- restart of the service is known too.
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

local function remember_taken(entry)
	taken[entry.key] = entry;
	order_tail = order_tail + 1;
	taken_order[order_tail] = entry;
end

local function key_of(sender, receiver, kind, client_id)
	return table.concat({ sender, receiver, kind, client_id }, "\0");
end

local function taken_key(origin, stanza, client_id)
	return key_of(jid_bare(origin.full_jid) or "", jid_bare(stanza.attr.to or "") or "", stanza.attr.type, client_id);
end

-- The stored copy: an archive per sender (node), one <taken/> per client id taken. A sender's
-- log is pruned to the window and to `max_logged` entries every `prune_every` appends, and at
-- start; the archive's own item limit stays out of reach.
local taken_store = module:open_store("tessavo_resend", "archive");
local prune_every = 256;
local archive_limit = module:get_option_number("storage_archive_item_limit", 10000);
local max_logged = math.max(1, math.min(max_taken, archive_limit - 2 * prune_every));
local appended = {}; -- node -> appends since its log was last pruned

local function prune_log(node, now)
	appended[node] = 0;
	local ok, err = taken_store:delete(node, { ["end"] = math.floor(now - resend_window), truncate = max_logged });
	if not ok and err then module:log("warn", "Pruning the resend log of %s failed: %s", node, tostring(err)); end
end

local function log_taken(node, receiver, kind, client_id, server_id, at)
	if not node then return; end
	local item = st.stanza("taken", { to = receiver, type = kind, id = client_id, mid = server_id,
		at = string.format("%.6f", at) });
	local ok, err = taken_store:append(node, nil, item, math.floor(at));
	if not ok then module:log("error", "Keeping %s of %s in the resend log failed: %s", client_id, node, tostring(err)); end
	appended[node] = (appended[node] or 0) + 1;
	if appended[node] >= prune_every then prune_log(node, at); end
end

-- What the stored logs hold within the window, oldest first, at most `max_taken`.
local function load_taken()
	local now = gettime();
	local loaded = {};
	local nodes = {};
	for node in taken_store:users() do nodes[#nodes + 1] = node; end
	for _, node in ipairs(nodes) do
		local data, err = taken_store:find(node, { start = math.floor(now - resend_window) });
		if not data and err then module:log("error", "Reading the resend log of %s failed: %s", node, tostring(err)); end
		for _, item in data or function() end do
			local at = tonumber(item.attr.at);
			if at and now - at <= resend_window and item.attr.id and item.attr.mid then
				loaded[#loaded + 1] = { key = key_of(node .. "@" .. module.host, item.attr.to or "", item.attr.type or "",
					item.attr.id), server_id = item.attr.mid, at = at, seq = #loaded };
			end
		end
		prune_log(node, now);
	end
	-- By time; within one sender's log, as appended.
	table.sort(loaded, function(a, b)
		if a.at ~= b.at then return a.at < b.at; end
		return a.seq < b.seq;
	end);
	for i = math.max(1, #loaded - max_taken + 1), #loaded do
		loaded[i].seq = nil;
		remember_taken(loaded[i]);
	end
	if #loaded > 0 then module:log("debug", "%d client ids taken before the start", #loaded); end
end

load_taken();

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
	local entry;
	if key then
		entry = { key = key, server_id = server_id, at = gettime() };
		remember_taken(entry);
	end
	local receiver = jid_bare(stanza.attr.to or "") or "";
	stanza.attr.id = server_id;
	in_progress[stanza] = true;
	core_post_stanza(origin, stanza, true);
	in_progress[stanza] = nil;

	-- Kept before the answer: what a client was answered is known after a restart.
	if entry then log_taken(origin.username, receiver, stanza.attr.type, client_id, server_id, entry.at); end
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

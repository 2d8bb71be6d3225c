-- Delivery to sessions that send no presence. The service's clients bind a resource and never
-- announce themselves; prosody alone would give them neither chats to their bare JID nor their
-- stored offline messages. A bound session counts as available with priority 0 until it sends
-- initial presence (from then on prosody's own rules apply):
--   * a message other than error, groupchat and headline to the account's bare JID, or to a
--     full JID whose resource is gone, reaches every such session (together with available
--     resources of priority 0; available resources of a higher priority take it alone), and
--     is not stored offline;
--   * the messages stored offline follow the session's bind answer at once, before anything
--     else reaches it, in the order they were stored, with their XEP-0203 delay stamps, and
--     leave the store as they are delivered.
-- Stored messages go out once: to the first session that takes them (at its bind, or at
-- initial presence); the next session finds the store empty. Delay stamps carry milliseconds:
-- the time a message was stored, so that what a client stamps with them sorts after what it
-- got live before.
--
-- A group's messages come from its room to each member's bare JID (the room module sends one
-- copy per member): they reach every session of the account, whatever its presence, are
-- stored offline with none, and are held until confirmed like chats.
--
-- Nothing written to a dying connection is lost. The service's clients confirm every chat and
-- every read or delivery acknowledgement they get with a bodiless "received" message naming its
-- id (the receipts module passes those confirmations here). Each session keeps what it was
-- written of these until the confirmation for it comes back from that same session; a
-- confirmation for an id the session does not hold, or from any other session, changes
-- nothing. When the session ends first, what it still holds is routed again, in the order it
-- was written, before anything later for the account: to the account's other sessions that
-- were not written it themselves, or, with none, to the offline store. Only sessions of clients
-- that confirm are held to this: the session's bind request declared it (<confirm
-- xmlns='tessavo:x:delivery'/> beside the resource: held from the bind, so what it is written
-- before it has said anything else, its stored messages above all, is routed again when a cut
-- ends it first), the session itself sent a confirmation, or reported its client version (the
-- service's clients do so at every sign-in, before they have had anything to confirm; the
-- client information module passes that on as "tessavo/client-reported"). What an
-- earlier session of the account did counts for nothing: a client that confirms some kinds and
-- not others would otherwise be sent what it never confirms at every sign-in. For other
-- sessions a message written is a message delivered, as in plain XMPP. The service's send-success answers are not
-- confirmed; those of a session's last minutes are written again when it ends (see
-- repeat_answers), ahead of what is routed again.

local st = require "util.stanza";
local datetime = require "util.datetime";
local filters = require "util.filters";
local gettime = require "util.time".now;
local jid_bare = require "util.jid".bare;
local jid_split = require "util.jid".split;
local jid_host = require "util.jid".host;

local bare_sessions = prosody.bare_sessions;
local full_sessions = prosody.full_sessions;

local xmlns_delay = "urn:xmpp:delay";
local xmlns_receipts = "urn:xmpp:receipts";

module:depends("offline");
local offline_messages = module:open_store("offline", "archive");

-- Bound on what one session holds; past it the oldest is let go (and logged).
local max_held = module:get_option_number("tessavo_max_held_per_session", 10000);

local after_bind_answer = module:require("tessavo_bind_answer").after_bind_answer;

local presenceless = setmetatable({}, { __mode = "k" }); -- bound, no initial presence yet

-- XEP-0082 date-time in UTC with milliseconds.
local function stamp_of(t)
	local seconds = math.floor(t);
	local ms = math.floor((t - seconds) * 1000);
	return os.date("!%Y-%m-%dT%H:%M:%S", seconds) .. string.format(".%03dZ", ms);
end

-- The service's own delay stamp (one a sender put in stays, and comes first).
local function own_delay(stanza)
	for tag in stanza:childtags("delay", xmlns_delay) do
		if tag.attr.from == module.host then return tag; end
	end
end

local function without_own_delay(stanza)
	stanza:maptags(function(tag)
		if tag.name == "delay" and tag.attr.xmlns == xmlns_delay and tag.attr.from == module.host then return nil; end
		return tag;
	end);
	return stanza;
end

-- ---- the offline store ----------------------------------------------------------------------

-- Stored with the delay stamp of this moment (the store's own time is whole seconds).
local function store_offline(node, stanza)
	local stored = without_own_delay(st.clone(stanza));
	stored:tag("delay", { xmlns = xmlns_delay, from = module.host, stamp = stamp_of(gettime()) }):up();
	return offline_messages:append(node, nil, stored, os.time(), "");
end

-- In place of mod_offline's (priority -1), for the stamp.
module:hook("message/offline/handle", function(event)
	local origin, stanza = event.origin, event.stanza;
	local node = stanza.attr.to and jid_split(stanza.attr.to) or origin.username;
	if not node then return; end
	local ok = store_offline(node, stanza);
	if ok then module:log("debug", "Stored offline: %s", stanza:top_tag()); end
	return ok and true or nil;
end, 0);

local function deliver_stored(session)
	local node = session.username;
	local data, err = offline_messages:find(node);
	if not data then
		if err then session.log("error", "Reading stored messages failed: %s", err); end
		return;
	end
	local delivered, complete = {}, true;
	for key, stanza, when in data do
		if not own_delay(stanza) then
			stanza:tag("delay", { xmlns = xmlns_delay, from = session.host, stamp = datetime.datetime(when) }):up();
		end
		if not session.send(stanza) then
			complete = false;
			break;
		end
		delivered[#delivered + 1] = key;
	end
	if #delivered == 0 then return; end
	if complete then
		offline_messages:delete(node);
	else
		for _, key in ipairs(delivered) do offline_messages:delete(node, { key = key }); end
	end
	session.log("debug", "%d stored messages delivered", #delivered);
end

-- In place of mod_offline's flood at initial presence (priority -1).
module:hook("message/offline/broadcast", function(event)
	deliver_stored(event.origin);
	return true;
end, 0);

-- ---- presence-less sessions -------------------------------------------------------------------

-- Every session a chat to `bare` goes to when presence-less sessions take part in it; nil
-- leaves the message to prosody.
local function recipients(bare)
	local user = bare_sessions[bare];
	if not user then return nil; end
	local top = user.top_resources;
	if top and top[1] and top[1].priority > 0 then return nil; end
	local list;
	for _, session in pairs(user.sessions) do
		if presenceless[session] then
			list = list or {};
			list[#list + 1] = session;
		end
	end
	if list and top then
		for _, session in ipairs(top) do list[#list + 1] = session; end
	end
	return list;
end

local left_to_prosody = { error = true, groupchat = true, headline = true };

local function route_to_bare(stanza, bare)
	if left_to_prosody[stanza.attr.type] then return nil; end
	local list = recipients(bare);
	if not list then return nil; end
	local sent = false;
	for _, session in ipairs(list) do
		sent = session.send(stanza) or sent;
	end
	return sent or nil; -- nothing sent: prosody stores it offline
end

local muc_host = module:get_option_string("tessavo_muc_host", "conference." .. module.host);

-- A group room's copy of a message for one member.
local function is_group_copy(stanza)
	return stanza.attr.type == "groupchat" and stanza.attr.from ~= nil and jid_host(stanza.attr.from) == muc_host
		and stanza:get_child("body") ~= nil;
end

local function route_group_copy(stanza, bare)
	local user = bare_sessions[bare];
	local sent = false;
	for _, session in pairs(user and user.sessions or {}) do
		sent = session.send(stanza) or sent;
	end
	if sent then return true; end
	local node = jid_split(bare);
	if not node then return true; end
	local ok, err = store_offline(node, stanza);
	if not ok then module:log("error", "Storing group message %s for %s failed: %s", stanza.attr.id or "?", bare, tostring(err)); end
	return true;
end

-- Before mod_message (priority -1), after privacy checks.
module:hook("message/bare", function(event)
	local origin, stanza = event.origin, event.stanza;
	local bare = stanza.attr.to or (origin.username .. "@" .. origin.host);
	if is_group_copy(stanza) then return route_group_copy(stanza, bare); end
	return route_to_bare(stanza, bare);
end, 1);

module:hook("message/full", function(event)
	local stanza = event.stanza;
	if full_sessions[stanza.attr.to] then return nil; end -- prosody delivers it
	return route_to_bare(stanza, jid_bare(stanza.attr.to));
end, 1);

-- ---- held until confirmed ---------------------------------------------------------------------

-- session -> { list: the held queue below; confirmed: it confirms (sent a confirmation or
-- reported its client); seen }
local held = setmetatable({}, { __mode = "k" });

-- What a session holds, in the order written: a queue of { id, stanza } with the positions of
-- each id, so that a confirmation and the end of the oldest entry cost the same however much
-- is held.
local function new_held_list()
	return { first = 1, last = 0, count = 0, entries = {}, positions = {} };
end

local function held_push(list, id, stanza)
	local n = list.last + 1;
	list.last = n;
	list.entries[n] = { id = id, stanza = stanza };
	list.count = list.count + 1;
	local positions = list.positions[id];
	if positions then
		positions[#positions + 1] = n;
	else
		list.positions[id] = { n };
	end
end

local function held_forget(list, n)
	local entry = list.entries[n];
	list.entries[n] = nil;
	list.count = list.count - 1;
	while list.first <= list.last and list.entries[list.first] == nil do list.first = list.first + 1; end
	return entry;
end

-- The oldest entry held under `id` is done; nil when none is.
local function held_take(list, id)
	local positions = list.positions[id];
	if not positions then return nil; end
	local n = table.remove(positions, 1);
	if #positions == 0 then list.positions[id] = nil; end
	return held_forget(list, n);
end

-- Lets the oldest entry go.
local function held_drop_oldest(list)
	if list.count == 0 then return nil; end
	return held_take(list, list.entries[list.first].id);
end

-- The entries still held, oldest first.
local function held_entries(list)
	local entries = {};
	for n = list.first, list.last do
		local entry = list.entries[n];
		if entry then entries[#entries + 1] = entry; end
	end
	return entries;
end


-- What the service's clients confirm and the service keeps: a chat with a body, and a read or
-- delivery acknowledgement of a peer, each with an id.
local function is_held_kind(stanza)
	if stanza.name ~= "message" then return false; end
	local id = stanza.attr.id;
	if not id or id == "" then return false; end
	local kind = stanza.attr.type;
	if kind == "chat" then return stanza:get_child("body") ~= nil; end
	if kind == "groupchat" then return is_group_copy(stanza) and jid_bare(stanza.attr.to or "") == stanza.attr.to; end
	if kind == nil then
		return stanza:get_child("acked", xmlns_receipts) ~= nil or stanza:get_child("delivery", xmlns_receipts) ~= nil;
	end
	return false;
end

-- Ids a session was written, held or confirmed, remembered this many at most.
local max_seen = module:get_option_number("tessavo_seen_per_session", 10000);

local function new_state()
	return { list = new_held_list(), confirmed = false, seen = {}, seen_order = {}, seen_head = 1, answers = {} };
end

local function remember_seen(state, id)
	if state.seen[id] then return; end
	state.seen[id] = true;
	local order = state.seen_order;
	order[#order + 1] = id;
	if #order - state.seen_head + 1 > max_seen then
		state.seen[order[state.seen_head]] = nil;
		order[state.seen_head] = nil;
		state.seen_head = state.seen_head + 1;
	end
end

-- The send-success answers of the service (from the domain, "received" with a server id, and a
-- body).
local function is_answer(stanza)
	if stanza.name ~= "message" or stanza.attr.from ~= module.host or stanza:get_child("body") == nil then
		return false;
	end
	local received = stanza:get_child("received", xmlns_receipts);
	return received ~= nil and received.attr.mid ~= nil;
end

-- Answers are not confirmed. Those written to a session in its last `answer_memory` seconds are
-- written again, when it ends, to the account's next session (right after its bind answer,
-- before its stored messages) or to its other sessions: a sender that lost them with its
-- connection learns the server ids of its messages before the acknowledgements that name them,
-- and need not resend. A client ignores an answer for a message it is not waiting for.
local answer_memory = module:get_option_number("tessavo_answer_memory", 300);
local max_answers = 1000;
local answers_due = {}; -- node -> list of { at, stanza } for the account's next session

local function remember_answer(state, stanza)
	local answers = state.answers;
	answers[#answers + 1] = { at = gettime(), stanza = st.clone(stanza) };
	if #answers > max_answers then table.remove(answers, 1); end
end

local function hold_written(session)
	return function(stanza)
		if type(stanza) == "table" and is_answer(stanza) then
			local state = held[session];
			if state then remember_answer(state, stanza); end
		elseif type(stanza) == "table" and is_held_kind(stanza) then
			local state = held[session];
			if state then
				local list = state.list;
				held_push(list, stanza.attr.id, st.clone(stanza));
				remember_seen(state, stanza.attr.id);
				if list.count > max_held then
					local dropped = held_drop_oldest(list);
					session.log("warn", "More than %d stanzas unconfirmed; no longer holding %s", max_held, dropped.id);
				end
			end
		end
		return stanza;
	end
end

-- Accounts whose client has reported itself in this service's life. Stored messages follow
-- the bind answer at once, before the client can report: a session of such an account is held
-- from its bind, so a session cut before its report loses nothing it was written. Only the
-- report counts, never an earlier session's confirmations.
local reporting_accounts = {};

-- Sessions whose bind request declared that their client confirms (until their bind).
local xmlns_tessavo_delivery = "tessavo:x:delivery";
local declared_confirming = setmetatable({}, { __mode = "k" });

-- Ahead of prosody's own bind handler (priority 0), which ignores the extra child.
module:hook("stanza/iq/urn:ietf:params:xml:ns:xmpp-bind:bind", function(event)
	local stanza = event.stanza;
	local bind = stanza.tags[1];
	if stanza.attr.type == "set" and bind and bind:get_child("confirm", xmlns_tessavo_delivery) then
		declared_confirming[event.origin] = true;
	end
end, 1);

-- The session belongs to a client that confirms.
local function mark_confirming(state)
	state.confirmed = true;
end

-- A session that has not confirmed anything yet may end before it has: what it was written
-- is routed again all the same when its client is one of the service's.
module:hook("tessavo/client-reported", function(event)
	local session = event.origin;
	local state = held[session];
	if state then mark_confirming(state); end
	if session.username then reporting_accounts[session.username] = true; end
end);

-- A confirmation from `session` for `id`: the oldest stanza it holds under that id is done.
module:hook("tessavo/confirmation", function(event)
	local session, id = event.origin, event.id;
	local state = held[session];
	if not state then return; end
	mark_confirming(state);
	if not id or id == "" then return; end
	held_take(state.list, id);
end);

-- What the ended session still held goes to the account's other sessions that were not
-- written it themselves, or, with no other session, to the store.
local function route_again(session, list)
	local node, host = session.username, session.host;
	local bare = node .. "@" .. host;
	for _, entry in ipairs(list) do
		local stanza = without_own_delay(entry.stanza);
		stanza.attr.to = bare;
		local user = bare_sessions[bare];
		local taken = false;
		if user then
			for _, other in ipairs(recipients(bare) or user.top_resources or {}) do
				local state = held[other];
				if state and state.seen[entry.id] then
					taken = true;
				elseif other.send(stanza) then
					taken = true;
				end
			end
		end
		if not taken then
			local ok, err = store_offline(node, stanza);
			if not ok then session.log("error", "Storing unconfirmed %s failed: %s", entry.id, tostring(err)); end
		end
	end
	session.log("info", "%d unconfirmed stanzas routed again", #list);
end

-- The answers of the last `answer_memory` seconds, to the account's other sessions or, with
-- none, to its next one.
local function repeat_answers(session, answers)
	local node = session.username;
	local since = gettime() - answer_memory;
	local user = bare_sessions[node .. "@" .. session.host];
	local due = answers_due[node] or {};
	for _, answer in ipairs(answers) do
		if answer.at >= since then
			if user then
				for _, other in pairs(user.sessions) do
					local copy = st.clone(answer.stanza);
					copy.attr.to = other.full_jid;
					other.send(copy);
				end
			else
				due[#due + 1] = answer;
			end
		end
	end
	while #due > max_answers do table.remove(due, 1); end
	answers_due[node] = #due > 0 and due or nil;
end

local function send_due_answers(session)
	local due = answers_due[session.username];
	answers_due[session.username] = nil;
	if not due then return; end
	local since = gettime() - answer_memory;
	for _, answer in ipairs(due) do
		if answer.at >= since then
			answer.stanza.attr.to = session.full_jid;
			session.send(answer.stanza);
		end
	end
end

module:hook("resource-unbind", function(event)
	local session = event.session;
	local state = held[session];
	held[session] = nil;
	if not state or not state.confirmed then
		return;
	end
	if #state.answers > 0 then repeat_answers(session, state.answers); end
	if state.list.count > 0 then route_again(session, held_entries(state.list)); end
end);

-- The stored messages follow the bind answer at once.
module:hook("resource-bind", function(event)
	local session = event.session;
	presenceless[session] = true;
	held[session] = new_state();
	if declared_confirming[session] or reporting_accounts[session.username] then mark_confirming(held[session]); end
	declared_confirming[session] = nil;
	filters.add_filter(session, "stanzas/out", hold_written(session), -1000);
	after_bind_answer(session, function()
		send_due_answers(session);
		if presenceless[session] then deliver_stored(session); end
	end);
end);

-- Initial presence: prosody's rules from now on.
module:hook("presence/initial", function(event)
	presenceless[event.origin] = nil;
end);

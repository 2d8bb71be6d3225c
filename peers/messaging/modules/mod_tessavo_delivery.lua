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
-- initial presence through mod_offline); the next session finds the store empty.

local datetime = require "util.datetime";
local jid_bare = require "util.jid".bare;

local bare_sessions = prosody.bare_sessions;
local full_sessions = prosody.full_sessions;

module:depends("offline");
local offline_messages = module:open_store("offline", "archive");

local after_bind_answer = module:require("tessavo_bind_answer").after_bind_answer;

local presenceless = setmetatable({}, { __mode = "k" }); -- bound, no initial presence yet

local function deliver_stored(session)
	local node = session.username;
	local data, err = offline_messages:find(node);
	if not data then
		if err then session.log("error", "Reading stored messages failed: %s", err); end
		return;
	end
	local delivered, complete = {}, true;
	for key, stanza, when in data do
		stanza:tag("delay", { xmlns = "urn:xmpp:delay", from = session.host, stamp = datetime.datetime(when) }):up();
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
	session.log("debug", "%d stored messages delivered without presence", #delivered);
end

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

-- Before mod_message (priority -1), after privacy checks.
module:hook("message/bare", function(event)
	local origin, stanza = event.origin, event.stanza;
	return route_to_bare(stanza, stanza.attr.to or (origin.username .. "@" .. origin.host));
end, 1);

module:hook("message/full", function(event)
	local stanza = event.stanza;
	if full_sessions[stanza.attr.to] then return nil; end -- prosody delivers it
	return route_to_bare(stanza, jid_bare(stanza.attr.to));
end, 1);

-- The stored messages follow the bind answer at once.
module:hook("resource-bind", function(event)
	local session = event.session;
	presenceless[session] = true;
	after_bind_answer(session, function()
		if presenceless[session] then deliver_stored(session); end
	end);
end);

-- Initial presence: prosody's rules from now on (mod_offline floods at priority >= 0).
module:hook("presence/initial", function(event)
	presenceless[event.origin] = nil;
end);

-- Roster traffic for sessions that send no presence. The service's clients bind a resource and
-- never announce themselves; prosody alone would give them no roster pushes (only to sessions
-- that asked for the roster), no subscription requests (only to available resources) and
-- the requests stored while they were away only at initial presence. A bound session counts
-- as interested and available for these until it sends initial presence:
--   * it gets roster pushes and the subscription presences prosody sends to interested
--     resources;
--   * it gets each inbound "subscribe" prosody forwards (the sender is neither subscribed nor
--     pre-approved nor already pending), status text included;
--   * right after its bind answer it gets the pending requests as they were stored, status
--     text included.

local jid_bare = require "util.jid".bare;
local jid_split = require "util.jid".split;
local st = require "util.stanza";
local rostermanager = require "core.rostermanager";

local bare_sessions = prosody.bare_sessions;

local presenceless = setmetatable({}, { __mode = "k" }); -- bound, no initial presence yet

local after_bind_answer = module:require("tessavo_bind_answer").after_bind_answer;

local function deliver_pending(session)
	local roster = session.roster;
	local pending = roster and roster[false] and roster[false].pending;
	if not pending then return; end
	for jid, request in pairs(pending) do
		local subscribe = type(request) == "table" and st.deserialize(request) or st.presence({});
		subscribe.attr.type, subscribe.attr.from, subscribe.attr.to = "subscribe", jid, nil;
		session.send(subscribe);
	end
end

-- The pending requests follow the bind answer.
module:hook("resource-bind", function(event)
	local session = event.session;
	presenceless[session] = true;
	session.interested = true;
	after_bind_answer(session, function()
		if presenceless[session] then deliver_pending(session); end
	end);
end);

module:hook("presence/initial", function(event)
	presenceless[event.origin] = nil;
end);

-- Before mod_presence, which records the request as pending and forwards it to available
-- resources only.
module:hook("presence/bare", function(event)
	local stanza = event.stanza;
	if stanza.attr.type ~= "subscribe" or not stanza.attr.to then return; end
	local to_bare, from_bare = jid_bare(stanza.attr.to), jid_bare(stanza.attr.from);
	local node, host = jid_split(to_bare);
	if not node or not from_bare then return; end
	if rostermanager.is_contact_subscribed(node, host, from_bare)
		or rostermanager.is_contact_preapproved(node, host, from_bare)
		or rostermanager.is_contact_pending_in(node, host, from_bare) then
		return;
	end
	local user = bare_sessions[to_bare];
	if not user then return; end
	for _, session in pairs(user.sessions) do
		if presenceless[session] then
			local copy = st.clone(stanza);
			copy.attr.from, copy.attr.to = from_bare, to_bare;
			session.send(copy);
		end
	end
end, 1);

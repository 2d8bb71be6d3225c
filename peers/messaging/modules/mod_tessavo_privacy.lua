-- What the service adds to the stock privacy lists (mod_privacy_lists, XEP-0016):
--   * an error answer to a privacy query carries the legacy code of its condition on the
--     "error" element (item-not-found: code="404"), as the service's clients read it;
--   * removing a list (a "list" without items) sends the owner's sessions the same change
--     notice as a replaced list does, once the removal has been answered;
--   * a message to a bare JID whose sessions sent no presence (the service's clients never
--     do; mod_tessavo_delivery hands them such messages) passes the lists of those sessions:
--     the stock module checks only sessions that announced a priority.

local st = require "util.stanza";
local filters = require "util.filters";

local jid_split = require "util.jid".split;

local privacy_lists = module:depends("privacy_lists");

local xmlns_privacy = "jabber:iq:privacy";
local add_code = module:require("tessavo_legacy_codes").add_code;

-- Per session: id of a privacy query being answered -> name of the list it removes, or true.
local function pending(session)
	local ids = session.tessavo_privacy_queries;
	if not ids then
		ids = {};
		session.tessavo_privacy_queries = ids;
	end
	return ids;
end

local function notify_removal(session, name)
	local user = prosody.bare_sessions[session.username .. "@" .. session.host];
	if not user then return; end
	for resource, each in pairs(user.sessions) do
		each.send(st.iq({ type = "set", id = "push1", to = session.username .. "@" .. session.host .. "/" .. resource })
			:tag("query", { xmlns = xmlns_privacy }):tag("list", { name = name }):up():up());
	end
end

-- Runs ahead of mod_privacy_lists and leaves the query to it.
module:hook("iq/bare/jabber:iq:privacy:query", function(event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.to ~= nil or not stanza.attr.id or origin.type ~= "c2s" then return; end
	local query = stanza.tags[1];
	local removes = true;
	if stanza.attr.type == "set" and query and #query.tags == 1 then
		local list = query.tags[1];
		local lists = origin.username and prosody.hosts[module.host].sessions[origin.username];
		lists = lists and lists.privacy_lists and lists.privacy_lists.lists;
		if list.name == "list" and list.attr.name and #list.tags == 0 and lists and lists[list.attr.name] then
			removes = list.attr.name;
		end
	end
	pending(origin)[stanza.attr.id] = removes;
end, 10);

local function answered(session, stanza)
	if type(stanza) ~= "table" or stanza.name ~= "iq" or not session.tessavo_privacy_queries then return stanza; end
	local id = stanza.attr.id;
	local removes = id and session.tessavo_privacy_queries[id];
	if not removes then return stanza; end
	if stanza.attr.type == "error" then
		session.tessavo_privacy_queries[id] = nil;
		add_code(stanza);
	elseif stanza.attr.type == "result" then
		session.tessavo_privacy_queries[id] = nil;
		if type(removes) == "string" then
			module:add_timer(0, function() notify_removal(session, removes); end);
		end
	end
	return stanza;
end

local function add_filter(session)
	filters.add_filter(session, "stanzas/out", function(stanza) return answered(session, stanza); end, 100);
end

module:hook("resource-bind", function(event) add_filter(event.session); end);

-- After the stock check (500), before the delivery to presence-less sessions (1).
module:hook("message/bare", function(event)
	local node, host = jid_split(event.stanza.attr.to or "");
	local user = node and prosody.bare_sessions[node .. "@" .. host];
	if not user then return; end
	for _, session in pairs(user.sessions) do
		if session.priority ~= nil then return; end -- the stock check has seen this account
	end
	for _, session in pairs(user.sessions) do
		if privacy_lists.checkIfNeedToBeBlocked(event, session) then return true; end
	end
end, 499);

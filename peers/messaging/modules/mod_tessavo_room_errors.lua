-- Errors from the service's rooms as its clients read them (load on the user host):
--  * every error stanza from the MUC component carries the legacy "code" attribute on its
--    "error" element, from the condition (room full = resource-constraint = 500);
--  * an error presence answering a join keeps the client's "join" or "create" marker
--    (<join xmlns='http://jabber.org/protocol/muc'/>), by which the client tells a failed join
--    from a failed create.

local filters = require "util.filters";
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;
local jid_host = require "util.jid".host;

local xmlns_muc = "http://jabber.org/protocol/muc";
local muc_host = module:get_option_string("tessavo_muc_host", "conference." .. module.host);

local legacy_codes = {
	["bad-request"] = "400"; ["conflict"] = "409"; ["feature-not-implemented"] = "501";
	["forbidden"] = "403"; ["gone"] = "302"; ["internal-server-error"] = "500";
	["item-not-found"] = "404"; ["jid-malformed"] = "400"; ["not-acceptable"] = "406";
	["not-allowed"] = "405"; ["not-authorized"] = "401"; ["policy-violation"] = "406";
	["recipient-unavailable"] = "404"; ["redirect"] = "302"; ["registration-required"] = "407";
	["remote-server-not-found"] = "404"; ["remote-server-timeout"] = "504";
	["resource-constraint"] = "500"; ["service-unavailable"] = "503";
	["subscription-required"] = "407"; ["undefined-condition"] = "500"; ["unexpected-request"] = "400";
};

-- The marker of the last join presence a session sent to each room.
local function note_join(stanza, session)
	if stanza.name ~= "presence" or stanza.attr.type ~= nil or not stanza.attr.to then return stanza; end
	local room = jid_bare(stanza.attr.to);
	if jid_host(room) ~= muc_host or not stanza:get_child("x", xmlns_muc) then return stanza; end
	local marker = stanza:get_child("join", xmlns_muc) or stanza:get_child("create", xmlns_muc);
	session.tessavo_join_markers = session.tessavo_join_markers or {};
	session.tessavo_join_markers[room] = marker and marker.name or nil;
	return stanza;
end

local function mend_error(stanza, session)
	if stanza.attr.type ~= "error" or not stanza.attr.from or jid_host(stanza.attr.from) ~= muc_host then
		return stanza;
	end
	local err = stanza:get_child("error");
	if err and not err.attr.code then
		local condition = err.tags[1];
		err.attr.code = condition and legacy_codes[condition.name] or "500";
	end
	if stanza.name == "presence" then
		local room = jid_bare(stanza.attr.from);
		local markers = session.tessavo_join_markers;
		local marker = markers and markers[room];
		if marker then
			markers[room] = nil;
			if not stanza:get_child(marker, xmlns_muc) then
				stanza:add_direct_child(st.stanza(marker, { xmlns = xmlns_muc }));
			end
		end
	end
	return stanza;
end

local function add_filters(session)
	filters.add_filter(session, "stanzas/in", note_join);
	filters.add_filter(session, "stanzas/out", mend_error);
end

filters.add_filter_hook(add_filters);

function module.unload()
	filters.remove_filter_hook(add_filters);
end

-- Records what clients report about themselves, for tests to read back:
--   the version answer  <iq type='result' to='<domain>'><query xmlns='jabber:iq:version'>
--                       <name/><version/><os/></query></iq>   (sent without an id)
--   the last presence   <presence type='time_statistics' id='..'><im_login_time/>
--                       <chat_login_time/><version/><os/></presence>
-- per user, and serves them on prosody's HTTP server:
--   GET /tessavo-clientinfo/<user>  {"version": {...}, "time_statistics": {...}}
-- (each key only once received) behind "Authorization: Bearer <tessavo_admin_secret>",
-- from loopback only.
--
-- Both stanzas are taken on the session's incoming stanza filter, before routing: prosody
-- itself answers an IQ without an id with an error and has no use for the presence type.
-- They are reports to the service and go no further. The version answer also tells the
-- delivery module that the session's client confirms what it gets ("tessavo/client-reported").

local filters = require "util.filters";
local json = require "util.json";
local nodeprep = require "util.encodings".stringprep.nodeprep;
local urldecode = require "util.http".urldecode;

local authorised = module:require("tessavo_admin_secret").authorised;
local xmlns_version = "jabber:iq:version";

local received = {}; -- user -> { version = {...}, time_statistics = {...} }

local function texts(element, names)
	local out = {};
	for _, name in ipairs(names) do
		local text = element:get_child_text(name);
		if text then out[name] = text; end
	end
	return out;
end

local function record(user, key, value)
	local entry = received[user];
	if not entry then
		entry = {};
		received[user] = entry;
	end
	entry[key] = value;
end

local function take_reports(stanza, session)
	if stanza.attr.xmlns or not session.username then return stanza; end
	if stanza.name == "iq" and stanza.attr.type == "result" then
		local query = stanza:get_child("query", xmlns_version);
		local to = stanza.attr.to;
		if query and (to == nil or to == module.host) then
			local version = texts(query, { "name", "version", "os" });
			version.to = to;
			record(session.username, "version", version);
			session.log("debug", "Client version recorded");
			-- Only the service's clients report themselves: the delivery module holds what it
			-- writes to them until they confirm it.
			module:fire_event("tessavo/client-reported", { origin = session });
			return nil;
		end
	elseif stanza.name == "presence" and stanza.attr.type == "time_statistics" then
		local statistics = texts(stanza, { "im_login_time", "chat_login_time", "version", "os" });
		statistics.id = stanza.attr.id;
		record(session.username, "time_statistics", statistics);
		session.log("debug", "Client time statistics recorded");
		return nil;
	end
	return stanza;
end

module:hook("resource-bind", function(event)
	if event.session.host == module.host then
		filters.add_filter(event.session, "stanzas/in", take_reports, 500);
	end
end);

module:hook_global("user-deleted", function(event)
	if event.host == module.host then received[event.username] = nil; end
end);

local function client_info(event, path)
	event.response.headers.content_type = "application/json";
	if not authorised(event.request) then
		event.response.status_code = 403;
		return json.encode({ error = "forbidden" });
	end
	local user = nodeprep(urldecode(path or ""));
	if not user or user == "" then
		event.response.status_code = 400;
		return json.encode({ error = "invalid username" });
	end
	local entry = received[user] or {};
	event.response.status_code = 200;
	return json.encode({ version = entry.version; time_statistics = entry.time_statistics });
end

module:depends("http");
module:provides("http", {
	default_path = "/tessavo-clientinfo";
	route = {
		["GET /*"] = client_info;
	};
});

-- The group and chatroom REST API, answered from the rooms of the MUC component
-- "conference.<host>" so REST and XMPP agree. Every request needs "Authorization: Bearer
-- <token>" with a token granted by mod_tessavo_rest to a user of the application (401
-- {"error":"unauthorized"} otherwise). A room of application <org>#<app> with group id <id>
-- is the room "<org>#<app>_<id>@conference.<host>"; "chatroom" rooms (room type) are the
-- chatrooms, the others the groups.
--   GET /<org>/<app>/chatgroups/<id>[?version=v2[&needmembers=true]]   (and chatrooms/<id>)
--     200 {"action":"get","data":[{"id","groupname","description","owner","public",
--          "membersonly","allowinvites","maxusers","affiliations_count","shieldgroup",
--          "member":[names] only with needmembers}]}; 404 for no such room of that kind.
--   GET /<org>/<app>/chatgroups/<id>/users   (and chatrooms/<id>/users)
--     200 {"action":"get","data":[{"owner":name},{"member":name},{"admin":name},{"outcast":name}]}
--   GET /<org>/<app>/users/<name>/joined_chatgroups   with that user's own token
--     200 {"action":"get","data":[{"groupid","groupname"}],"count"}: groups it is affiliated to.
--   GET /<org>/<app>/publicchatgroups[?limit=<n>[&cursor=<k>]]   (and chatrooms: every chatroom)
--     200 {"action":"get","data":[{"groupid","groupname","owner","affiliations"}],"count",
--          "cursor":"<next>" only when more follow}; entries by group id; the cursor is the
--     offset of the next page; 400 {"error":"illegal_argument"} for a bad limit or cursor.
--   POST /tessavo-admin/rooms  (admin secret, loopback)  {"appkey":"<org>#<app>","rooms":[
--     {"id","name","description","owner","members":[..],"public","membersonly","allowinvites",
--      "roomtype","maxusers"}]} makes those rooms at once (201 {"created":n}) for tests.

local json = require "util.json";
local urldecode = require "util.http".urldecode;
local formdecode = require "util.http".formdecode;
local nodeprep = require "util.encodings".stringprep.nodeprep;
local jid_split = require "util.jid".split;
local usermanager = require "core.usermanager";
local modulemanager = require "core.modulemanager";
local server = require "net.http.server";

local authorised_admin = module:require("tessavo_admin_secret").authorised;
local tokens = module:shared("/" .. module.host .. "/tessavo_rest/tokens");
local muc_host = "conference." .. module.host;
local max_page = 1000;

local function answer(event, status, body)
	event.response.status_code = status;
	event.response.headers.content_type = "application/json";
	return json.encode(body);
end

local function not_found(event) return answer(event, 404, { error = "service_resource_not_found" }); end
local function illegal(event, description)
	return answer(event, 400, { error = "illegal_argument", error_description = description });
end

local function muc()
	return modulemanager.get_module(muc_host, "muc");
end

local function app_prefix(org, app)
	return nodeprep(urldecode(org) .. "#" .. urldecode(app) .. "_");
end

-- The account node of an unexpired token of a user of the application, or nil.
local function token_user(event, prefix)
	local bearer = (event.request.headers.authorization or ""):match("^Bearer%s+(%S+)$");
	local grant_info = bearer and tokens[bearer];
	if not grant_info or grant_info.expires < os.time() or not prefix then return nil; end
	if grant_info.user:sub(1, #prefix) ~= prefix then return nil; end
	return grant_info.user;
end

local function room_type(room)
	local stored = room._data.tessavo and room._data.tessavo.roomtype;
	return stored or "group";
end

local function max_users(room)
	local stored = room._data.tessavo and room._data.tessavo.max_users;
	return stored or module:context(muc_host):get_option_number("tessavo_room_max_users", 500);
end

-- The user name of a bare JID of the application, or nil.
local function user_name(prefix, jid)
	local node, host = jid_split(jid);
	if not node or host ~= module.host or node:sub(1, #prefix) ~= prefix then return nil; end
	return node:sub(#prefix + 1);
end

local function owner_of(room, prefix)
	for jid in room:each_affiliation("owner") do
		local name = user_name(prefix, jid);
		if name then return name; end
	end
end

-- Affiliated users (owner, admin, member) by affiliation, each list sorted.
local function affiliated(room, prefix)
	local lists = { owner = {}, admin = {}, member = {}, outcast = {} };
	for jid, affiliation in room:each_affiliation() do
		local name = user_name(prefix, jid);
		if name and lists[affiliation] then table.insert(lists[affiliation], name); end
	end
	for _, list in pairs(lists) do table.sort(list); end
	return lists;
end

local function members_count(lists) return #lists.owner + #lists.admin + #lists.member; end

local function find_room(prefix, id, kind)
	local mod_muc = muc();
	if not mod_muc or not id:match("^[%w%-]+$") then return nil; end
	local node = nodeprep(prefix .. id);
	local room = node and mod_muc.get_room_from_jid(node .. "@" .. muc_host);
	if room and (room_type(room) == "chatroom") == (kind == "chatrooms") then return room; end
end

-- Rooms of the application that pass `keep`, as { id, room } sorted by id.
local function rooms_of(prefix, keep)
	local found = {};
	local mod_muc = muc();
	if not mod_muc then return found; end
	for room in mod_muc.all_rooms() do
		local node, host = jid_split(room.jid);
		if host == muc_host and node and node:sub(1, #prefix) == prefix and keep(room) then
			table.insert(found, { id = node:sub(#prefix + 1), room = room });
		end
	end
	table.sort(found, function(a, b) return a.id < b.id; end);
	return found;
end

local function record(room, id, prefix, requester, with_members)
	local lists = affiliated(room, prefix);
	local entry = {
		id = id;
		groupname = room:get_name() or "";
		description = room:get_description() or "";
		owner = lists.owner[1] or json.null;
		public = room:get_public() and true or false;
		membersonly = room:get_members_only() and true or false;
		allowinvites = room._data.allow_member_invites and true or false;
		maxusers = max_users(room);
		affiliations_count = members_count(lists);
		shieldgroup = room:get_affiliation(requester .. "@" .. module.host) == "admin";
	};
	if with_members then
		local names = {};
		for _, key in ipairs({ "owner", "admin", "member" }) do
			for _, name in ipairs(lists[key]) do table.insert(names, name); end
		end
		entry.member = names;
	end
	return entry;
end

local function one_room(event, prefix, requester, kind, id, query)
	local room = find_room(prefix, urldecode(id), kind);
	if not room then return not_found(event); end
	local with_members = query.needmembers == "true";
	return answer(event, 200, { action = "get"; data = { record(room, urldecode(id), prefix, requester, with_members) } });
end

local function room_users(event, prefix, kind, id)
	local room = find_room(prefix, urldecode(id), kind);
	if not room then return not_found(event); end
	local lists = affiliated(room, prefix);
	local data = {};
	for _, key in ipairs({ "owner", "admin", "member", "outcast" }) do
		for _, name in ipairs(lists[key]) do table.insert(data, { [key] = name }); end
	end
	return answer(event, 200, { action = "get"; data = data; count = #data });
end

local function list_entry(found, prefix)
	local lists = affiliated(found.room, prefix);
	return {
		groupid = found.id;
		groupname = found.room:get_name() or "";
		owner = lists.owner[1] or json.null;
		affiliations = members_count(lists);
	};
end

-- One page of `found`: nil and the answer to send for a bad limit or cursor.
local function page(event, found, prefix, query)
	local limit, offset = #found, 0;
	if query.limit then
		limit = tonumber(query.limit);
		if not limit or limit < 1 or limit ~= math.floor(limit) then return illegal(event, "bad limit"); end
		limit = math.min(limit, max_page);
		if query.cursor and query.cursor ~= "" then
			offset = tonumber(query.cursor);
			if not offset or offset < 0 or offset ~= math.floor(offset) then return illegal(event, "bad cursor"); end
		end
	end
	local data = {};
	for i = offset + 1, math.min(offset + limit, #found) do table.insert(data, list_entry(found[i], prefix)); end
	local body = { action = "get"; data = data; count = #data };
	if offset + limit < #found then body.cursor = tostring(offset + limit); end
	return answer(event, 200, body);
end

local function joined_groups(event, prefix, requester, name)
	local node = nodeprep(prefix .. urldecode(name));
	if not node or not usermanager.user_exists(node, module.host) then return not_found(event); end
	if node ~= requester then return answer(event, 401, { error = "unauthorized" }); end
	local jid = node .. "@" .. module.host;
	local member = { owner = true, admin = true, member = true };
	local found = rooms_of(prefix, function(room)
		return room_type(room) == "group" and member[room:get_affiliation(jid) or "none"] == true;
	end);
	local data = {};
	for _, f in ipairs(found) do table.insert(data, { groupid = f.id; groupname = f.room:get_name() or "" }); end
	return answer(event, 200, { action = "get"; data = data; count = #data });
end

local function on_get(event)
	local path = event.request.path;
	local org, app, rest = path:match("^/([^/]+)/([^/]+)/(.+)$");
	if not org then return; end
	local kind, id = rest:match("^(chat%a+)/([^/]+)$");
	local users = false;
	if not kind then
		kind, id = rest:match("^(chat%a+)/([^/]+)/users$");
		users = kind ~= nil;
	end
	if kind ~= "chatgroups" and kind ~= "chatrooms" then kind = nil; end
	local name = rest:match("^users/([^/]+)/joined_chatgroups$");
	local listing = rest == "publicchatgroups" or rest == "chatrooms";
	if not kind and not name and not listing then return; end
	local prefix = app_prefix(org, app);
	local requester = token_user(event, prefix);
	if not requester then return answer(event, 401, { error = "unauthorized" }); end
	local query = formdecode(event.request.url.query or "") or {};
	if type(query) ~= "table" then query = {}; end
	if name then return joined_groups(event, prefix, requester, name); end
	if listing then
		local want = rest == "chatrooms" and "chatroom" or "group";
		local found = rooms_of(prefix, function(room)
			return room_type(room) == want and (want == "chatroom" or room:get_public());
		end);
		return page(event, found, prefix, query);
	end
	if users then return room_users(event, prefix, kind, id); end
	return one_room(event, prefix, requester, kind, id, query);
end

-- Admin: rooms made at once ------------------------------------------------------------------

local function make_room(mod_muc, prefix, spec)
	if type(spec) ~= "table" or type(spec.id) ~= "string" or not spec.id:match("^[%w%-]+$") then
		return nil, "bad room";
	end
	local node = nodeprep(prefix .. spec.id);
	if not node then return nil, "bad id"; end
	local room, err = mod_muc.create_room(node .. "@" .. muc_host);
	if not room then return nil, err; end
	-- Stored with the others of the call (below), not at every change.
	local save = room.save;
	room.save = function() return true; end
	room:set_persistent(true);
	room:set_name(type(spec.name) == "string" and spec.name or spec.id);
	if type(spec.description) == "string" then room:set_description(spec.description); end
	room:set_public(spec.public == true);
	room:set_members_only(spec.membersonly == true);
	room._data.allow_member_invites = spec.allowinvites == true or nil;
	room._data.tessavo = room._data.tessavo or {};
	room._data.tessavo.roomtype = spec.roomtype == "chatroom" and "chatroom" or "group";
	if type(spec.maxusers) == "number" then room._data.tessavo.max_users = spec.maxusers; end
	local function user_jid(name) return nodeprep(prefix .. name) .. "@" .. module.host; end
	if type(spec.owner) == "string" then room:set_affiliation(true, user_jid(spec.owner), "owner"); end
	for _, name in ipairs(type(spec.members) == "table" and spec.members or {}) do
		if type(name) == "string" then room:set_affiliation(true, user_jid(name), "member"); end
	end
	room.save = save;
	return room;
end

local function on_post(event)
	if event.request.path ~= "/tessavo-admin/rooms" then return; end
	if not authorised_admin(event.request) then return answer(event, 403, { error = "forbidden" }); end
	local body = json.decode(event.request.body or "");
	local mod_muc = muc();
	if type(body) ~= "table" or type(body.appkey) ~= "string" or type(body.rooms) ~= "table" or not mod_muc then
		return illegal(event, "appkey and rooms required");
	end
	local prefix = nodeprep(body.appkey .. "_");
	if not prefix then return illegal(event, "bad appkey"); end
	local made = {};
	for _, spec in ipairs(body.rooms) do
		local room, err = make_room(mod_muc, prefix, spec);
		if not room then return illegal(event, tostring(err)); end
		table.insert(made, room);
	end
	-- What mod_muc's save writes, with the list of persistent rooms written once.
	local muc_module = module:context(muc_host);
	local configs, state = muc_module:open_store("config"), muc_module:open_store("state");
	local listed = {};
	for _, room in ipairs(made) do
		local data, room_state = room:freeze(true);
		local node = jid_split(room.jid);
		configs:set(node, data);
		state:set(node, room_state);
		listed[room.jid] = true;
	end
	muc_module:open_store("persistent", "map"):set_keys(nil, listed);
	return answer(event, 201, { created = #made });
end

module:depends("http");
module:depends("tessavo_rest");
module:hook_object_event(server, "GET " .. module.host .. "/*", on_get, 10);
module:hook_object_event(server, "POST " .. module.host .. "/*", on_post, 10);

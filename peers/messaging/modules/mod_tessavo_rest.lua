-- The messaging REST API on prosody's HTTP server, against the XMPP accounts:
--   POST /<org>/<app>/token  {"grant_type":"password","username":..,"password":..}
--     200 {"access_token","expires_in","user"}; 400 {"error":"invalid_grant"} for a wrong
--     password or a malformed request; 404 for an unknown user.
--   POST /<org>/<app>/users  {"username":..,"password":..}  registers an account
--     200 {"action":"post","entities":[{"type":"user","username","activated"}]};
--     400 {"error":"duplicate_unique_property_exists"} for a name already taken;
--     400 {"error":"illegal_argument"} for an illegal name, a missing field or a body
--     that is not a JSON object.
--   GET /<org>/<app>/users/<name>, PUT /<org>/<app>/users/<name> {..}  the user record
--     (push settings and the like; PUT stores the body's keys), with the user's own bearer
--     token: 200 {"entities":[record]}; 401 {"error":"unauthorized"} for another token.
--   POST /<org>/<app>/devices {"token":..,..}  registers a device; 400
--     {"error":"duplicate_unique_property_exists"} for a known token.
--   GET /<org>/<app>/pushes/<device token>  (admin secret, loopback) the pushes queued for
--     that device since the last call, oldest first: 200 {"pushes":[payload, ..]}.
--   GET /<org>/<app>/records/<name>  (admin secret, loopback) the user's record as PUT left
--     it: 200 {"record":{..}} ({} before any PUT).
--   PUT /<org>/<app>/binding-refusal/<on|off>  (admin secret, loopback) from now on (on) a PUT
--     of a user record that binds a device (a non-empty "device_token") is refused with 500
--     {"error":"internal_error"} and stores nothing; off ends it.
--   GET /<org>/<app>/robots  with the valid token of any user of that application: the chat
--     robots in the order they were set, 200 {"entities":[{"username","name","activated"}]};
--     401 {"error":"unauthorized"} without such a token.
--   PUT /<org>/<app>/robots/<name> {"name":..,"activated":..}  (admin secret, loopback) makes
--     the existing account <name> a robot, or updates it: 200 {"robot":{..}}; 404 for an
--     unknown account, 400 for a body that is not a JSON object.
--   Records, devices and robots live as long as the server process.
-- A chat message kept offline for a user whose record holds a "device_token" is queued as a
-- push for that device, as the phone's push network delivers it: {"aps":{"alert","badge",
-- "sound"},"f": the sender's user name,"m": the message id} (100 kept per device).
-- The account of user <name> under key <org>#<app> is the XMPP user "<org>#<app>_<name>".
-- A user name is 1 to 64 of a-z, 0-9, "_", "-" and "." (capitals are taken as lower case).

local usermanager = require "core.usermanager";
local nodeprep = require "util.encodings".stringprep.nodeprep;
local json = require "util.json";
local uuid = require "util.uuid";
local urldecode = require "util.http".urldecode;

local token_lifetime = module:get_option_number("tessavo_token_lifetime", 604800);
-- access token -> { user = jid node, expires = time }; shared with mod_tessavo_files.
local tokens = module:shared("tokens");

local function answer(event, status, body)
	event.response.status_code = status;
	event.response.headers.content_type = "application/json";
	return json.encode(body);
end

local function grant(event, path)
	local org, app = (path or ""):match("^([^/]+)/([^/]+)/token$");
	if not org then
		return answer(event, 404, { error = "service_resource_not_found" });
	end
	local body = json.decode(event.request.body or "");
	if type(body) ~= "table" or body.grant_type ~= "password"
		or type(body.username) ~= "string" or type(body.password) ~= "string" then
		return answer(event, 400, { error = "invalid_grant", error_description = "username and password required" });
	end
	local node = nodeprep(urldecode(org) .. "#" .. urldecode(app) .. "_" .. body.username);
	if not node or not usermanager.user_exists(node, module.host) then
		return answer(event, 404, { error = "service_resource_not_found", error_description = "user not found" });
	end
	if not usermanager.test_password(node, module.host, body.password) then
		return answer(event, 400, { error = "invalid_grant", error_description = "invalid username or password" });
	end
	local token = uuid.generate():gsub("-", "") .. uuid.generate():gsub("-", "");
	tokens[token] = { user = node, expires = os.time() + token_lifetime };
	return answer(event, 200, {
		access_token = token;
		expires_in = token_lifetime;
		user = { username = body.username; activated = true };
	});
end

local function illegal(event, description)
	return answer(event, 400, { error = "illegal_argument", error_description = description });
end

local function register(event, org, app)
	local body = json.decode(event.request.body or "");
	if type(body) ~= "table" or type(body.username) ~= "string" or type(body.password) ~= "string" then
		return illegal(event, "username and password required");
	end
	local username = body.username:lower();
	if #username < 1 or #username > 64 or username:find("[^a-z0-9_.%-]") then
		return illegal(event, "illegal username");
	end
	if body.password == "" then
		return illegal(event, "password required");
	end
	local node = nodeprep(urldecode(org) .. "#" .. urldecode(app) .. "_" .. username);
	if not node then
		return illegal(event, "illegal application key");
	end
	if usermanager.user_exists(node, module.host) then
		return answer(event, 400, {
			error = "duplicate_unique_property_exists",
			error_description = "username " .. username .. " already exists",
		});
	end
	local ok, err = usermanager.create_user(node, body.password, module.host);
	if not ok then
		module:log("warn", "Registering %s failed: %s", node, tostring(err));
		return answer(event, 500, { error = "internal_error" });
	end
	module:log("info", "Account %s registered", node);
	return answer(event, 200, {
		action = "post";
		entities = { { type = "user"; username = username; activated = true } };
	});
end

local records = {}; -- jid node -> user record
local devices = {}; -- "<org>/<app>/<token>" -> true

-- The account node of users/<name> when the request carries that user's own valid token;
-- else nil and the answer to send.
local function own_user(event, org, app, name)
	local node = nodeprep(urldecode(org) .. "#" .. urldecode(app) .. "_" .. urldecode(name));
	if not node or not usermanager.user_exists(node, module.host) then
		return nil, answer(event, 404, { error = "service_resource_not_found" });
	end
	local bearer = (event.request.headers.authorization or ""):match("^Bearer%s+(%S+)$");
	local grant_info = bearer and tokens[bearer];
	if not grant_info or grant_info.user ~= node or grant_info.expires < os.time() then
		return nil, answer(event, 401, { error = "unauthorized" });
	end
	return node;
end

local function user_reply(event, action, node, name)
	local record = { type = "user"; username = urldecode(name):lower() };
	for k, v in pairs(records[node] or {}) do record[k] = v; end
	return answer(event, 200, { action = action; entities = { record } });
end

local jid_split = require "util.jid".split;
local authorised_admin = module:require("tessavo_admin_secret").authorised;
local pushes = {}; -- device token -> queued payloads
local max_pushes = 100;

module:hook("message/offline/handle", function(event)
	local stanza = event.stanza;
	local node = jid_split(stanza.attr.to or "");
	local record = node and records[node];
	local token = record and record.device_token;
	if type(token) ~= "string" or token == "" then return; end
	local sender = jid_split(stanza.attr.from or "") or "";
	local queue = pushes[token] or {};
	if #queue >= max_pushes then table.remove(queue, 1); end
	queue[#queue + 1] = {
		aps = { alert = "您有一条新消息"; badge = #queue + 1; sound = "default" };
		f = sender:match("^[^_]*_(.+)$") or sender;
		m = stanza.attr.id or "";
	};
	pushes[token] = queue;
end, 10);

local function take_pushes(event, token)
	if not authorised_admin(event.request) then return answer(event, 401, { error = "unauthorized" }); end
	local queue = pushes[urldecode(token)] or {};
	pushes[urldecode(token)] = nil;
	event.response.status_code = 200;
	event.response.headers.content_type = "application/json";
	local parts = {};
	for i, payload in ipairs(queue) do parts[i] = json.encode(payload); end
	return '{"pushes":[' .. table.concat(parts, ",") .. ']}';
end

local function get_record(event, org, app, name)
	if not authorised_admin(event.request) then return answer(event, 401, { error = "unauthorized" }); end
	local node = nodeprep(urldecode(org) .. "#" .. urldecode(app) .. "_" .. urldecode(name));
	local record = node and records[node];
	event.response.status_code = 200;
	event.response.headers.content_type = "application/json";
	if not record or next(record) == nil then return '{"record":{}}'; end
	return json.encode({ record = record });
end

local refuse_binding = false;

local function order_binding_refusal(event, setting)
	if not authorised_admin(event.request) then return answer(event, 401, { error = "unauthorized" }); end
	if setting ~= "on" and setting ~= "off" then return answer(event, 404, { error = "service_resource_not_found" }); end
	refuse_binding = setting == "on";
	return answer(event, 200, { refuse = refuse_binding });
end

local robots = {}; -- "<org>#<app>" -> { {username, name, activated}, .. } in the order set

local function app_key(org, app) return urldecode(org) .. "#" .. urldecode(app); end

-- True when the request carries a live token of a user of the application.
local function app_user(event, org, app)
	local bearer = (event.request.headers.authorization or ""):match("^Bearer%s+(%S+)$");
	local grant_info = bearer and tokens[bearer];
	if not grant_info or grant_info.expires < os.time() then return false; end
	local prefix = nodeprep(app_key(org, app) .. "_");
	return prefix ~= nil and grant_info.user:sub(1, #prefix) == prefix;
end

local function list_robots(event, org, app)
	if not app_user(event, org, app) then return answer(event, 401, { error = "unauthorized" }); end
	event.response.status_code = 200;
	event.response.headers.content_type = "application/json";
	local list = robots[app_key(org, app)] or {};
	local parts = {};
	for i, robot in ipairs(list) do parts[i] = json.encode(robot); end
	return '{"entities":[' .. table.concat(parts, ",") .. ']}';
end

local function set_robot(event, org, app, name)
	if not authorised_admin(event.request) then return answer(event, 401, { error = "unauthorized" }); end
	local username = urldecode(name):lower();
	local node = nodeprep(app_key(org, app) .. "_" .. username);
	if not node or not usermanager.user_exists(node, module.host) then
		return answer(event, 404, { error = "service_resource_not_found" });
	end
	local body = json.decode(event.request.body or "");
	if type(body) ~= "table" then return illegal(event, "a JSON object is required"); end
	local robot = { username = username; name = type(body.name) == "string" and body.name or "";
		activated = body.activated ~= false };
	local key = app_key(org, app);
	local list = robots[key] or {};
	local replaced = false;
	for i, known in ipairs(list) do
		if known.username == username then list[i] = robot; replaced = true; end
	end
	if not replaced then list[#list + 1] = robot; end
	robots[key] = list;
	return answer(event, 200, { robot = robot });
end

local function get(event, path)
	local lorg, lapp = (path or ""):match("^([^/]+)/([^/]+)/robots$");
	if lorg then return list_robots(event, lorg, lapp); end
	local rorg, rapp, rname = (path or ""):match("^([^/]+)/([^/]+)/records/([^/]+)$");
	if rorg then return get_record(event, rorg, rapp, rname); end
	local token = (path or ""):match("^[^/]+/[^/]+/pushes/([^/]+)$");
	if token then return take_pushes(event, token); end
	local org, app, name = (path or ""):match("^([^/]+)/([^/]+)/users/([^/]+)$");
	if not org then return answer(event, 404, { error = "service_resource_not_found" }); end
	local node, refusal = own_user(event, org, app, name);
	if not node then return refusal; end
	return user_reply(event, "get", node, name);
end

local function put(event, path)
	local setting = (path or ""):match("^[^/]+/[^/]+/binding%-refusal/([^/]+)$");
	if setting then return order_binding_refusal(event, setting); end
	local borg, bapp, bname = (path or ""):match("^([^/]+)/([^/]+)/robots/([^/]+)$");
	if borg then return set_robot(event, borg, bapp, bname); end
	local org, app, name = (path or ""):match("^([^/]+)/([^/]+)/users/([^/]+)$");
	if not org then return answer(event, 404, { error = "service_resource_not_found" }); end
	local node, refusal = own_user(event, org, app, name);
	if not node then return refusal; end
	local body = json.decode(event.request.body or "");
	if type(body) ~= "table" then return illegal(event, "a JSON object is required"); end
	if refuse_binding and type(body.device_token) == "string" and body.device_token ~= "" then
		return answer(event, 500, { error = "internal_error" });
	end
	local record = records[node] or {};
	for k, v in pairs(body) do
		local kind = type(v);
		if type(k) == "string" and (kind == "string" or kind == "number" or kind == "boolean") then record[k] = v; end
	end
	records[node] = record;
	return user_reply(event, "put", node, name);
end

local function register_device(event, org, app)
	local body = json.decode(event.request.body or "");
	if type(body) ~= "table" or type(body.token) ~= "string" or body.token == "" then
		return illegal(event, "token required");
	end
	local key = org .. "/" .. app .. "/" .. body.token;
	if devices[key] then
		return answer(event, 400, { error = "duplicate_unique_property_exists" });
	end
	devices[key] = true;
	return answer(event, 200, { action = "post"; entities = { { type = "device"; name = body.token } } });
end

local function post(event, path)
	local org, app, resource = (path or ""):match("^([^/]+)/([^/]+)/([^/]+)$");
	if resource == "token" then return grant(event, path); end
	if resource == "users" then return register(event, org, app); end
	if resource == "devices" then return register_device(event, org, app); end
	return answer(event, 404, { error = "service_resource_not_found" });
end

module:depends("http");
module:provides("http", {
	name = "tessavo_rest";
	default_path = "/";
	route = {
		["POST /*"] = post;
		["GET /*"] = get;
		["PUT /*"] = put;
	};
});

-- Account administration for the local service's launcher, on prosody's HTTP server:
--   GET    /tessavo-admin/ping            instance check
--   POST   /tessavo-admin/accounts        {"username": ..., "password": ...}
--   DELETE /tessavo-admin/accounts/<name>
--   PUT    /tessavo-admin/accounts/<name>/password  {"password": ...}
-- Every request needs "Authorization: Bearer <tessavo_admin_secret>" and must come from
-- loopback; without a configured secret everything is refused.

local usermanager = require "core.usermanager";
local nodeprep = require "util.encodings".stringprep.nodeprep;
local json = require "util.json";
local urldecode = require "util.http".urldecode;

local authorised = module:require("tessavo_admin_secret").authorised;

local function answer(event, status, text)
	event.response.status_code = status;
	event.response.headers.content_type = "text/plain; charset=utf-8";
	return text or "";
end

local function ping(event)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	return answer(event, 200, "ok");
end

local function create_account(event)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	local body = json.decode(event.request.body or "");
	if type(body) ~= "table" or type(body.username) ~= "string" or type(body.password) ~= "string" then
		return answer(event, 400, "username and password required");
	end
	local username = nodeprep(body.username);
	if not username or username == "" or body.password == "" then
		return answer(event, 400, "invalid username or password");
	end
	if usermanager.user_exists(username, module.host) then
		return answer(event, 409, "exists");
	end
	local ok, err = usermanager.create_user(username, body.password, module.host);
	if not ok then
		module:log("warn", "Creating account %s failed: %s", username, err);
		return answer(event, 500, "failed");
	end
	module:log("info", "Account %s@%s created", username, module.host);
	return answer(event, 201, "created");
end

local function delete_account(event, path)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	local username = nodeprep(urldecode(path or ""));
	if not username or username == "" then
		return answer(event, 400, "invalid username");
	end
	if not usermanager.user_exists(username, module.host) then
		return answer(event, 404, "no such account");
	end
	local ok, err = usermanager.delete_user(username, module.host);
	if not ok then
		module:log("warn", "Removing account %s failed: %s", username, err);
		return answer(event, 500, "failed");
	end
	module:log("info", "Account %s@%s removed", username, module.host);
	return answer(event, 200, "removed");
end

local function set_password(event, path)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	local name = (path or ""):match("^([^/]+)/password$");
	local username = name and nodeprep(urldecode(name));
	if not username or username == "" then
		return answer(event, 400, "invalid username");
	end
	local body = json.decode(event.request.body or "");
	if type(body) ~= "table" or type(body.password) ~= "string" or body.password == "" then
		return answer(event, 400, "password required");
	end
	if not usermanager.user_exists(username, module.host) then
		return answer(event, 404, "no such account");
	end
	local ok, err = usermanager.set_password(username, body.password, module.host);
	if not ok then
		module:log("warn", "Setting the password of %s failed: %s", username, err);
		return answer(event, 500, "failed");
	end
	module:log("info", "Password of %s@%s set", username, module.host);
	return answer(event, 200, "set");
end

module:depends("http");
module:provides("http", {
	default_path = "/tessavo-admin";
	route = {
		["GET /ping"] = ping;
		["POST /accounts"] = create_account;
		["DELETE /accounts/*"] = delete_account;
		["PUT /accounts/*"] = set_password;
	};
});

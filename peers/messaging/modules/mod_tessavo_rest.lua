-- The messaging REST API's token grant on prosody's HTTP server, against the XMPP accounts:
--   POST /<org>/<app>/token  {"grant_type":"password","username":..,"password":..}
-- The account of user <name> under key <org>#<app> is the XMPP user "<org>#<app>_<name>".
-- Answers: 200 {"access_token","expires_in","user"}; 400 {"error":"invalid_grant"} for a
-- wrong password or a malformed request; 404 for an unknown user.

local usermanager = require "core.usermanager";
local nodeprep = require "util.encodings".stringprep.nodeprep;
local json = require "util.json";
local uuid = require "util.uuid";
local urldecode = require "util.http".urldecode;

local token_lifetime = module:get_option_number("tessavo_token_lifetime", 604800);
local tokens = {}; -- access token -> { user = jid node, expires = time }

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

module:depends("http");
module:provides("http", {
	name = "tessavo_rest";
	default_path = "/";
	route = {
		["POST /*"] = grant;
	};
});

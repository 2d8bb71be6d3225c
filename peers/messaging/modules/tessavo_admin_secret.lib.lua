-- The admin-secret check shared by the service's HTTP endpoints for its launcher and tests,
-- loaded with module:require("tessavo_admin_secret") into the calling module's environment.
-- A request is authorised when it comes from loopback and carries
-- "Authorization: Bearer <tessavo_admin_secret>"; without a configured secret nothing is.

local hashes = require "util.hashes";

local secret = module:get_option_string("tessavo_admin_secret");
local loopback = { ["127.0.0.1"] = true, ["::1"] = true };

local function authorised(request)
	if not secret or secret == "" or not loopback[request.ip] then
		return false;
	end
	local header = request.headers.authorization;
	local token = header and header:match("^Bearer%s+(%S+)$");
	return token ~= nil and #token == #secret and hashes.equals(token, secret);
end

return { authorised = authorised };

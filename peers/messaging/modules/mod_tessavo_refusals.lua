-- Refusals of chat messages, as the service gives them for a recipient that must not get a
-- message (sensitive words 408, not allowed 406, not found 404, limited 500, blacklisted 506).
-- Tests order one per recipient on prosody's HTTP server:
--   PUT    /tessavo-refusals/<bare jid>   {"code": 408, "text": "..."}
--   PUT    /tessavo-refusals/<bare jid>   {"drop": true}
--   DELETE /tessavo-refusals/<bare jid>
-- behind "Authorization: Bearer <tessavo_admin_secret>", from loopback only.
--
-- A "chat" or "groupchat" message with a body to such a recipient is not delivered: the
-- sender gets an error stanza from the recipient carrying the message's server id (the
-- receipts module has already given it one) with the code and the text, before the
-- send-success answer that names that server id. A dropped message (the answer lost on the
-- way) is neither delivered nor answered.

local st = require "util.stanza";
local json = require "util.json";
local jid_bare = require "util.jid".bare;
local jid_prep = require "util.jid".prep;
local urldecode = require "util.http".urldecode;

local authorised = module:require("tessavo_admin_secret").authorised;

local conditions = {
	[404] = "item-not-found";
	[406] = "not-acceptable";
	[408] = "policy-violation";
	[500] = "resource-constraint";
	[506] = "forbidden";
};

local refusals = {}; -- bare recipient -> { code = n, text = "..." }

local function refuse(event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type ~= "chat" and stanza.attr.type ~= "groupchat" then return; end
	if stanza:get_child("body") == nil then return; end
	local refusal = refusals[jid_bare(stanza.attr.to or "")];
	if not refusal or refusal.drop then return; end
	local reply = st.error_reply(stanza, "cancel", conditions[refusal.code] or "undefined-condition", refusal.text);
	reply:get_child("error").attr.code = tostring(refusal.code);
	origin.send(reply);
	module:log("debug", "Refused %s to %s with %d", stanza.attr.id or "?", stanza.attr.to, refusal.code);
	return true;
end

-- Ahead of the receipts module (1000), which answers everything it sees.
module:hook("pre-stanza", function(event)
	local stanza = event.stanza;
	if stanza.name ~= "message" or event.origin.type ~= "c2s" or stanza:get_child("body") == nil then return; end
	local refusal = refusals[jid_bare(stanza.attr.to or "")];
	if refusal and refusal.drop then
		event.reason = "dropped on order";
		return true;
	end
end, 1500);

module:hook("pre-message/bare", refuse, 500);
module:hook("pre-message/full", refuse, 500);

local function answer(event, status, text)
	event.response.status_code = status;
	event.response.headers.content_type = "text/plain; charset=utf-8";
	return text or "";
end

local function recipient(path)
	local to = jid_prep(urldecode(path or ""));
	return to and jid_bare(to);
end

local function order(event, path)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	local to = recipient(path);
	local body = json.decode(event.request.body or "");
	if not to or type(body) ~= "table" or (type(body.code) ~= "number" and body.drop ~= true) then
		return answer(event, 400, "recipient and numeric code (or drop) required");
	end
	if body.drop == true then
		refusals[to] = { drop = true };
	else
		refusals[to] = { code = math.floor(body.code); text = type(body.text) == "string" and body.text or nil };
	end
	return answer(event, 200, "ordered");
end

local function cancel(event, path)
	if not authorised(event.request) then return answer(event, 403, "forbidden"); end
	local to = recipient(path);
	if not to then return answer(event, 400, "invalid recipient"); end
	refusals[to] = nil;
	return answer(event, 200, "cancelled");
end

module:depends("http");
module:provides("http", {
	default_path = "/tessavo-refusals";
	route = {
		["PUT /*"] = order;
		["DELETE /*"] = cancel;
	};
});

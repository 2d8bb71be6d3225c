-- The service's room server, on top of prosody's MUC component (load it on the component):
--  * room configuration fields prosody lacks, in the form and stored with the room:
--    "public_list", "muc#roomconfig_passwordprotectedroom", "muc#roomconfig_maxusers",
--    "members_by_default", "allow_private_messages", "allow_private_messages_from_visitors",
--    "allow_query_users", "muc#roomconfig_allowvisitorstatus",
--    "muc#roomconfig_allowvisitornickchange", "roomtype" ("group" or "chatroom"), and
--    "muc#roomconfig_allowinvites" in the form; every field of the form carries a value;
--  * a join presence with the "join" marker to a room that does not exist is refused
--    (item-not-found) instead of creating it; the marker "create", or none, creates it;
--  * admin queries with several items, applied in order; a member may set its own
--    affiliation to "none" (leaves the group) or "admin" (blocks the group's messages) and
--    back to "member"; a member that blocked the group has no moderator rights; the member
--    limit answers resource-constraint;
--  * everyone but outcasts may read the owner list;
--  * "notify" messages with "presence_type" to a member whose membership ends (removed,
--    banned, left) and to every member when the room is destroyed;
--  * the removal notice ("decline" of type "beKick") from the owner's JID to a member the
--    owner removed;
--  * a group's messages go to its members, not to whoever is in the room: each member but
--    one that blocked the group gets a copy to its bare JID (held and stored offline by the
--    delivery module like a chat), the sender's own copy naming the client id; occupants
--    without a membership get prosody's broadcast and the room keeps its history; chatrooms
--    and senders without a membership keep prosody's handling;
--  * joining a public open group makes the user a member;
--  * a member that blocked the group (admin) has a member's rights, no more: it invites and
--    reads the affiliation lists only where members may; where they may, members make the
--    users they invite members;
--  * only a room's owner changes its subject, whatever "muc#roomconfig_changesubject" says (the
--    clients create groups with it on): anyone else's change is refused (forbidden);
--  * invitations name the inviter's bare JID; those to a chatroom carry
--    <roomtype xmlns='tessavo:x:roomtype' type='chatroom'/>;
--    invitations and declines get no text body added.

local st = require "util.stanza";
local jid_util = require "util.jid";
local jid_bare, jid_split, jid_prep = jid_util.bare, jid_util.split, jid_util.prep;
local new_id = require "util.id".medium;
local uuid = require "util.uuid".generate;

local mod_muc = module:depends("muc");
local get_room = mod_muc.get_room_from_jid;

local xmlns_muc = "http://jabber.org/protocol/muc";
local xmlns_user = "http://jabber.org/protocol/muc#user";
local xmlns_admin = "http://jabber.org/protocol/muc#admin";
local xmlns_owner = "http://jabber.org/protocol/muc#owner";
local xmlns_roomtype = "tessavo:x:roomtype";
local xmlns_sid = "urn:xmpp:sid:0";

local default_max_users = module:get_option_number("tessavo_room_max_users", 500);

-- Extra configuration: form field -> { key, type, default }.
local extra_fields = {
	{ var = "public_list", key = "public_list", type = "boolean", default = true };
	{ var = "muc#roomconfig_passwordprotectedroom", key = "password_protected", type = "boolean", default = false };
	{ var = "muc#roomconfig_maxusers", key = "max_users", type = "text-single", default = default_max_users };
	{ var = "members_by_default", key = "members_by_default", type = "boolean", default = true };
	{ var = "allow_private_messages", key = "allow_private_messages", type = "boolean", default = false };
	{ var = "allow_private_messages_from_visitors", key = "allow_private_messages_from_visitors",
	  type = "list-single", default = "nobody", options = { "nobody", "moderators", "anyone" } };
	{ var = "allow_query_users", key = "allow_query_users", type = "boolean", default = true };
	{ var = "muc#roomconfig_allowvisitorstatus", key = "allow_visitor_status", type = "boolean", default = false };
	{ var = "muc#roomconfig_allowvisitornickchange", key = "allow_visitor_nick_change", type = "boolean", default = false };
	{ var = "roomtype", key = "roomtype", type = "list-single", default = "group", options = { "group", "chatroom" } };
};

local function setting(room, key)
	local stored = room._data.tessavo and room._data.tessavo[key];
	if stored ~= nil then return stored; end
	for _, f in ipairs(extra_fields) do
		if f.key == key then return f.default; end
	end
end

local function set_setting(room, key, value)
	room._data.tessavo = room._data.tessavo or {};
	room._data.tessavo[key] = value;
end

module:hook("muc-config-form", function(event)
	local room, form = event.room, event.form;
	for _, f in ipairs(extra_fields) do
		local value = setting(room, f.key);
		if f.key == "max_users" then value = tostring(value); end
		local field = { name = f.var, type = f.type, label = f.var, value = value };
		if f.options then
			field.options = {};
			for _, o in ipairs(f.options) do
				field.options[#field.options + 1] = { value = o, default = (o == value) or nil };
			end
			field.value = nil;
		end
		table.insert(form, field);
	end
end, -50);

-- Whether occupants may invite others (prosody keeps it, but only shows it in the room info).
module:hook("muc-config-form", function(event)
	table.insert(event.form, { name = "muc#roomconfig_allowinvites", type = "boolean",
		label = "Allow occupants to invite others", value = event.room._data.allow_member_invites and true or false });
end, -50);

module:hook("muc-config-submitted/muc#roomconfig_allowinvites", function(event)
	local allow = event.value and true or nil;
	if event.room._data.allow_member_invites ~= allow then
		event.room._data.allow_member_invites = allow;
		event.status_codes["104"] = true;
	end
end);

-- Every field carries a <value/>: "0" for an unset boolean, empty for unset text (clients fill
-- fields in place and skip those without a value).
module:hook("muc-config-form", function(event)
	local form = event.form;
	for i = #form, 1, -1 do
		if form[i].name == "{http://prosody.im/protocol/muc}roomconfig_allowmemberinvites" then
			table.remove(form, i); -- the same setting as muc#roomconfig_allowinvites
		end
	end
	for _, field in ipairs(form) do
		if field.value == nil and field.options == nil then
			if field.type == "boolean" then
				field.value = false;
			elseif field.type == nil or field.type == "text-single" or field.type == "text-private"
				or field.type == "text-multi" then
				field.value = "";
			end
		end
	end
end, -100);

for _, f in ipairs(extra_fields) do
	module:hook("muc-config-submitted/" .. f.var, function(event)
		local value = event.value;
		if f.key == "max_users" then
			value = tonumber(value);
			if not value or value < 1 or value ~= math.floor(value) then return; end
		elseif f.options then
			local known = false;
			for _, o in ipairs(f.options) do known = known or o == value; end
			if not known then return; end
		end
		if value ~= setting(event.room, f.key) then
			set_setting(event.room, f.key, value);
			event.status_codes["104"] = true;
		end
	end);
end

local function is_chatroom(room) return setting(room, "roomtype") == "chatroom"; end

-- Affiliated users (owner, admin, member).
local function member_count(room)
	local n = 0;
	for _, affiliation in room:each_affiliation() do
		if affiliation == "owner" or affiliation == "admin" or affiliation == "member" then n = n + 1; end
	end
	return n;
end

-- Joining: "join" never creates a room.
module:hook("muc-room-pre-create", function(event)
	if event.stanza:get_child("join", xmlns_muc) then
		event.origin.send(st.error_reply(event.stanza, "cancel", "item-not-found", "No such group", event.room.jid));
		return true;
	end
end, 100);

-- The member limit also bounds who is in the room.
module:hook("muc-occupant-pre-join", function(event)
	local room = event.room;
	local max = setting(room, "max_users");
	local present = 0;
	for _ in room:each_occupant() do present = present + 1; end
	if present >= max then
		event.origin.send(st.error_reply(event.stanza, "wait", "resource-constraint", "Room is full", room.jid));
		return true;
	end
end, 5);

-- Roles: a member that blocked the group (admin) is an ordinary participant; newcomers of a
-- moderated room take part when members_by_default is on.
module:hook("muc-get-default-role", function(event)
	if event.affiliation == "admin" then return "participant"; end
	if (event.affiliation == nil or event.affiliation == "none") and event.room:get_moderated()
		and setting(event.room, "members_by_default") and not event.room:get_members_only() then
		return "participant";
	end
end, 10);

module:hook("muc-private-message", function(event)
	local room, stanza = event.room, event.stanza;
	if not setting(room, "allow_private_messages") then
		event.origin.send(st.error_reply(stanza, "cancel", "not-allowed", "Private messages are off", room.jid));
		return false;
	end
	local sender = room:get_occupant_by_nick(stanza.attr.from or "");
	if sender and sender.role == "visitor" then
		local who = setting(room, "allow_private_messages_from_visitors");
		local to = room:get_occupant_by_nick(stanza.attr.to or "");
		if who == "nobody" or (who == "moderators" and not (to and to.role == "moderator")) then
			event.origin.send(st.error_reply(stanza, "cancel", "not-allowed", "Visitors may not send private messages", room.jid));
			return false;
		end
	end
end, 10);

module:hook("iq/full", function(event)
	local stanza = event.stanza;
	if stanza.attr.type ~= "get" and stanza.attr.type ~= "set" then return; end
	local room = get_room(jid_bare(stanza.attr.to));
	if room and not setting(room, "allow_query_users") then
		event.origin.send(st.error_reply(stanza, "cancel", "not-allowed", "Queries to occupants are off", room.jid));
		return true;
	end
end, 10);

-- Notifications --------------------------------------------------------------------------

local function node_of(jid)
	local node = jid_split(jid or "");
	return node or "";
end

-- The user's nickname in the room when present, else its user name.
local function nick_of(room, bare)
	for occupant_jid, occupant in room:each_occupant() do
		if occupant.bare_jid == bare then return select(3, jid_split(occupant_jid)); end
	end
	return node_of(bare);
end

-- A mirror of the unavailable presence that ends `bare`'s membership, to all its resources.
local function send_notify(room, bare, item, statuses, destroy)
	local msg = st.message({ type = "notify", from = room.jid .. "/" .. nick_of(room, bare), to = bare,
		id = new_id(), presence_type = "unavailable" })
		:tag("x", { xmlns = xmlns_user })
			:tag("item", { affiliation = item.affiliation, role = "none" });
	if item.actor then msg:tag("actor", { nick = item.actor }):up(); end
	msg:up();
	for _, code in ipairs(statuses) do msg:tag("status", { code = code }):up(); end
	if destroy then msg:add_child(destroy); end
	msg:reset();
	module:send(msg);
end

-- The actor of the affiliation change in progress when it is not given to prosody (a member's
-- change of its own affiliation runs with the room as actor).
local self_actor;

module:hook("muc-set-affiliation", function(event)
	local room, jid = event.room, event.jid;
	local was, now = event.previous_affiliation, event.affiliation;
	local was_member = was == "owner" or was == "admin" or was == "member";
	if not was_member or (now ~= "none" and now ~= "outcast") then return; end
	local actor = event.actor or self_actor;
	local actor_bare = actor and jid_bare(actor);
	local statuses = { "321", "110" };
	if now == "outcast" then table.insert(statuses, 1, "301"); end
	send_notify(room, jid, { affiliation = now, actor = actor_bare and node_of(actor_bare) }, statuses);
	if actor_bare and actor_bare ~= jid and room:get_affiliation(actor_bare) == "owner" then
		module:send(st.message({ to = jid, from = actor, id = uuid() })
			:tag("x", { xmlns = xmlns_user })
				:tag("decline", { to = jid, from = room.jid, fromNick = room:get_name() or "", type = "beKick" }));
	end
end);

-- The owner's destroy: remember who, for the notices.
module:hook("iq-set/bare/" .. xmlns_owner .. ":query", function(event)
	local stanza = event.stanza;
	local query = stanza.tags[1];
	if query and query:get_child("destroy") then
		local room = get_room(jid_bare(stanza.attr.to));
		if room then room.tessavo_destroyer = jid_bare(stanza.attr.from); end
	end
end, 10);

module:hook("muc-room-destroyed", function(event)
	local room = event.room;
	local destroy = st.stanza("destroy", { jid = event.newjid });
	if event.reason then destroy:text_tag("reason", event.reason); end
	for jid, affiliation in room:each_affiliation() do
		if (affiliation == "owner" or affiliation == "admin" or affiliation == "member")
			and jid ~= room.tessavo_destroyer and node_of(jid) ~= "" then
			send_notify(room, jid, { affiliation = "none" }, { "110" }, st.clone(destroy));
		end
	end
end, 10);

-- Group messages ---------------------------------------------------------------------------

local function is_member_affiliation(affiliation)
	return affiliation == "owner" or affiliation == "admin" or affiliation == "member";
end

-- The user name of an account of the room's application: its node without the prefix that
-- the room's node carries before the group id.
local function user_name(room, bare)
	local node = node_of(bare);
	local prefix = node_of(room.jid):match("^(.*_)[^_]*$");
	if prefix and node:sub(1, #prefix) == prefix then return node:sub(#prefix + 1); end
	return node;
end

-- Between prosody's role check (50) and its subject handling (20). A subject with a body or a
-- thread is a message, not a change.
module:hook("muc-occupant-groupchat", function(event)
	local room, stanza = event.room, event.stanza;
	if not stanza:get_child("subject") or stanza:get_child("body") or stanza:get_child("thread") then return; end
	if room:get_affiliation(jid_bare(event.from)) == "owner" then return; end
	event.origin.send(st.error_reply(stanza, "auth", "forbidden", "Only the owner changes the subject"));
	return true;
end, 30);

local fanned_out = setmetatable({}, { __mode = "k" }); -- stanzas whose members have their copies

-- Ahead of prosody's role check (50), which refuses senders not in the room.
module:hook("muc-occupant-groupchat", function(event)
	local room, stanza = event.room, event.stanza;
	if is_chatroom(room) then return; end
	local client_id;
	stanza:maptags(function(tag)
		if tag.name == "origin-id" and tag.attr.xmlns == xmlns_sid then
			client_id = tag.attr.id;
			return nil;
		end
		return tag;
	end);
	local sender = jid_bare(event.from);
	if stanza:get_child("body") == nil or not is_member_affiliation(room:get_affiliation(sender)) then return; end
	local occupant_jid = room:get_occupant_jid(event.from);
	local nick = occupant_jid and select(3, jid_split(occupant_jid)) or user_name(room, sender);
	for member, affiliation in room:each_affiliation() do
		if (affiliation == "owner" or affiliation == "member") and node_of(member) ~= "" then
			local copy = st.clone(stanza);
			copy.attr.from = room.jid .. "/" .. nick;
			copy.attr.to = member;
			copy.attr.type = "groupchat";
			if member == sender and client_id then
				copy:add_direct_child(st.stanza("origin-id", { xmlns = xmlns_sid, id = client_id }));
			end
			module:send(copy);
		end
	end
	-- Occupants without a membership hear it as prosody tells them (and the room's history
	-- keeps it), as if its broadcast had run.
	local from = stanza.attr.from;
	stanza.attr.from = occupant_jid or room.jid;
	fanned_out[stanza] = true;
	room:broadcast_message(stanza);
	fanned_out[stanza] = nil;
	stanza.attr.from = from;
	return true;
end, 60);

-- After the history (priority 0): the broadcast of a message the members already have.
module:hook("muc-broadcast-message", function(event)
	if not fanned_out[event.stanza] then return; end
	local room = event.room;
	room:broadcast(event.stanza, function(_, occupant)
		return not is_member_affiliation(room:get_affiliation(occupant.bare_jid));
	end);
	return true;
end, -10);

-- Joining a public open group is becoming its member.
module:hook("muc-occupant-joined", function(event)
	local room = event.room;
	if is_chatroom(room) or room:get_members_only() or not room:get_public() then return; end
	local bare = jid_bare(event.stanza.attr.from);
	if room:get_affiliation(bare) == nil and node_of(bare) ~= ""
		and member_count(room) < setting(room, "max_users") then
		room:set_affiliation(true, bare, "member", "Joined the open group");
		room:save(true);
	end
end);

-- Who may invite into a group: the owner; members (and those that blocked the group) only
-- where members may invite.
module:hook("muc-pre-invite", function(event)
	local room, stanza = event.room, event.stanza;
	if is_chatroom(room) then return; end
	local affiliation = room:get_affiliation(stanza.attr.from) or "none";
	if affiliation == "owner" then return; end
	if (affiliation == "member" or affiliation == "admin") and room._data.allow_member_invites then return; end
	if affiliation == "admin" or room:get_members_only() then
		event.origin.send(st.error_reply(stanza, "auth", "forbidden"));
		return true;
	end
end, 10);

-- Invitations name the inviter by its bare JID (after prosody's masking in semi-anonymous
-- rooms, the clients take the inviter's user name from it); those to a chatroom say so.
module:hook("muc-invite", function(event)
	local invite = event.stanza:get_child("x", xmlns_user):get_child("invite");
	if invite and event.incoming then invite.attr.from = jid_bare(event.incoming.attr.from); end
	if is_chatroom(event.room) then
		event.stanza:add_direct_child(st.stanza("roomtype", { xmlns = xmlns_roomtype, type = "chatroom" }));
	end
end, 10);

-- Invitations and declines go out as the inviter wrote them: without the text body prosody
-- adds for clients that do not read them (the service's clients would take it for a chat).
for _, name in ipairs({ "muc-invite", "muc-decline" }) do
	module:hook(name, function(event)
		event.tessavo_had_body = event.stanza:get_child("body") ~= nil;
	end, 20);
	module:hook(name, function(event)
		if not event.tessavo_had_body then
			event.stanza:maptags(function(tag)
				if tag.name == "body" and (tag.attr.xmlns == nil or tag.attr.xmlns == "jabber:client") then return nil; end
				return tag;
			end);
		end
	end, -10);
end

-- Affiliation lists ------------------------------------------------------------------------

module:hook("iq-get/bare/" .. xmlns_admin .. ":query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local room = get_room(jid_bare(stanza.attr.to));
	if not room then return; end
	local item = stanza.tags[1]:get_child("item");
	if not item or item.attr.role or not item.attr.affiliation then return; end
	local asker = room:get_affiliation(stanza.attr.from);
	if item.attr.affiliation ~= "owner" then
		-- Other lists: a member (also one that blocked the group) reads them where members
		-- may invite; otherwise prosody decides, with a blocking member counted as a member.
		if is_chatroom(room) or (asker ~= "member" and asker ~= "admin") then return; end
		if not room._data.allow_member_invites then
			if asker == "member" then return; end
			if not (room:get_members_only() and room:get_whois() == "anyone") then
				origin.send(st.error_reply(stanza, "auth", "forbidden"));
				return true;
			end
		end
		local reply = st.reply(stanza):query(xmlns_admin);
		for jid in room:each_affiliation(item.attr.affiliation) do
			reply:tag("item", { affiliation = item.attr.affiliation, jid = jid, nick = room:get_registered_nick(jid) }):up();
		end
		origin.send(reply);
		return true;
	end
	if asker == "outcast" then return; end
	local reply = st.reply(stanza):query(xmlns_admin);
	for jid in room:each_affiliation("owner") do
		reply:tag("item", { affiliation = "owner", jid = jid, nick = room:get_registered_nick(jid) }):up();
	end
	origin.send(reply);
	return true;
end, 10);

local member_rank = { none = 0, outcast = -1, member = 1, admin = 2, owner = 3 };

-- One item of an admin query; nil, type, condition on failure.
local function apply_item(room, actor, item)
	local actor_bare = jid_bare(actor);
	local actor_affiliation = room:get_affiliation(actor) or "none";
	local reason = item:get_child_text("reason");
	local target = item.attr.jid and jid_prep(item.attr.jid);
	if item.attr.jid and not target then return nil, "modify", "jid-malformed"; end
	target = target and jid_bare(target);
	local affiliation, role, nick = item.attr.affiliation, item.attr.role, item.attr.nick;

	if affiliation and target and not role then
		local current = room:get_affiliation(target) or "none";
		if target == actor_bare and actor_affiliation ~= "owner" then
			-- A member's own affiliation: leave, block the group, or take the block back.
			local allowed = { none = true, admin = true, member = true };
			if (actor_affiliation ~= "member" and actor_affiliation ~= "admin") or not allowed[affiliation] then
				return nil, "cancel", "not-allowed";
			end
			self_actor = actor;
			local ok, errtype, err = room:set_affiliation(true, target, affiliation, reason);
			self_actor = nil;
			return ok, errtype, err;
		end
		if (actor_affiliation == "member" or actor_affiliation == "admin") and affiliation == "member"
			and (current == "none" or current == "member") and room._data.allow_member_invites
			and not is_chatroom(room) then
			-- Where members may invite, they make the invitee a member (and nothing else).
			if current == "member" then return true; end
			if member_count(room) >= setting(room, "max_users") then return nil, "wait", "resource-constraint"; end
			return room:set_affiliation(true, target, "member", reason);
		end
		if actor_affiliation == "admin" and current ~= "owner" then
			-- Blocking the group gives no rights over others.
			return nil, "cancel", "not-allowed";
		end
		if affiliation == "none" and current == "none" and actor_affiliation == "owner" then
			-- Taking away a membership nobody holds.
			return nil, "modify", "not-acceptable";
		end
		if (member_rank[affiliation] or 0) > 0 and (member_rank[current] or 0) <= 0
			and member_count(room) >= setting(room, "max_users") then
			return nil, "wait", "resource-constraint";
		end
		local data;
		if nick then data = { reserved_nickname = nick }; end
		return room:set_affiliation(actor, target, affiliation, reason, data);
	elseif role and not affiliation then
		local occupant_jid;
		if nick then
			occupant_jid = room.jid .. "/" .. nick;
		elseif target then
			occupant_jid = room:get_occupant_jid(target);
		end
		if not occupant_jid or not room:get_occupant_by_nick(occupant_jid) then
			-- Not (or no longer) in the room: nothing to change.
			if role == "none" then return true; end
			return nil, "cancel", "item-not-found";
		end
		if actor_affiliation == "admin" then return nil, "cancel", "not-allowed"; end
		return room:set_role(actor, occupant_jid, role, reason);
	end
	return nil, "cancel", "bad-request";
end

module:hook("iq-set/bare/" .. xmlns_admin .. ":query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local room = get_room(jid_bare(stanza.attr.to));
	if not room then return; end
	local items = {};
	for item in stanza.tags[1]:childtags("item") do items[#items + 1] = item; end
	if #items == 0 then
		origin.send(st.error_reply(stanza, "cancel", "bad-request"));
		return true;
	end
	for _, item in ipairs(items) do
		local ok, errtype, err = apply_item(room, stanza.attr.from, item);
		if not ok then
			room:save(true);
			origin.send(st.error_reply(stanza, errtype or "cancel", err or "not-allowed"));
			return true;
		end
	end
	room:save(true);
	origin.send(st.reply(stanza));
	return true;
end, 10);

module:log("info", "Room server extensions on %s", module.host);

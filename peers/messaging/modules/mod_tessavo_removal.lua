-- Removing an account ends its live sessions with the service's own stream error:
--   <stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>
--   <text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>User removed</text></stream:error>
-- Runs before mod_c2s's own handler of the deletion (priority 200), which then finds no
-- session left to close with its "Account deleted".

module:hook_global("user-deleted", function(event)
	if event.host ~= module.host then return; end
	local user = prosody.hosts[module.host].sessions[event.username];
	if not (user and user.sessions) then return; end
	local sessions = {};
	for _, session in pairs(user.sessions) do
		sessions[#sessions + 1] = session;
	end
	for _, session in ipairs(sessions) do
		module:log("info", "Closing %s: account removed", session.full_jid or event.username);
		session:close({ condition = "conflict"; text = "User removed" });
	end
end, 300);

-- Runs work right behind a session's bind answer, loaded with
-- module:require("tessavo_bind_answer") by modules that hook "resource-bind". prosody sends the
-- bind answer right after that event, in the same turn; `then_do(session)` runs once the
-- answer went out, so nothing the session is sent or asks for comes between.

local xmlns_bind = "urn:ietf:params:xml:ns:xmpp-bind";

local function is_bind_answer(stanza)
	return type(stanza) == "table" and stanza.name == "iq" and stanza.attr.type == "result"
		and stanza:get_child("bind", xmlns_bind) ~= nil;
end

local function after_bind_answer(session, then_do)
	local send, answered = session.send, false;
	local function send_then(stanza)
		local sent = send(stanza);
		if not answered and is_bind_answer(stanza) then
			answered = true;
			if session.send == send_then then session.send = send; end
			if sent then then_do(session); end
		end
		return sent;
	end
	session.send = send_then;
end

return { after_bind_answer = after_bind_answer };

-- The legacy numeric error codes (XEP-0086) the service's clients read, shared by the modules
-- that add them to error stanzas; loaded with module:require("tessavo_legacy_codes").

local xmlns_stanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";

-- XEP-0086 codes of the defined conditions.
local legacy_codes = {
	["bad-request"] = "400"; ["conflict"] = "409"; ["feature-not-implemented"] = "501";
	["forbidden"] = "403"; ["gone"] = "302"; ["internal-server-error"] = "500";
	["item-not-found"] = "404"; ["jid-malformed"] = "400"; ["not-acceptable"] = "406";
	["not-allowed"] = "405"; ["not-authorized"] = "401"; ["payment-required"] = "402";
	["policy-violation"] = "406"; ["recipient-unavailable"] = "404"; ["redirect"] = "302";
	["registration-required"] = "407"; ["remote-server-not-found"] = "404";
	["remote-server-timeout"] = "504"; ["resource-constraint"] = "500";
	["service-unavailable"] = "503"; ["subscription-required"] = "407";
	["undefined-condition"] = "500"; ["unexpected-request"] = "400";
};

-- Gives the stanza's "error" element the code of its condition when it has none.
local function add_code(stanza)
	local err = stanza:get_child("error");
	if not err or err.attr.code then return; end
	for condition in err:childtags(nil, xmlns_stanzas) do
		if legacy_codes[condition.name] then
			err.attr.code = legacy_codes[condition.name];
			return;
		end
	end
end

return { add_code = add_code };

-- XEP-0138 stream compression, method "zlib", for client streams.
--
-- Offered once, after authentication (compression before authentication would compress the
-- credentials together with attacker-chosen text). On <compress/> the server answers
-- <compressed/> uncompressed, then every byte in both directions passes through zlib in the
-- session's byte filters and the client opens a new stream. Each write is deflated and
-- ends with a sync flush, so the client can inflate every block it reads completely; input
-- is inflated as it comes, which also accepts a client that flushes partially.

local st = require "util.stanza";
local filters = require "util.filters";
local zlib = require "zlib";

local xmlns_compression_feature = "http://jabber.org/features/compress";
local xmlns_compression_protocol = "http://jabber.org/protocol/compress";

local level = module:get_option_number("tessavo_compression_level", 9);
-- One read never inflates to more than this (a block that does is a compression bomb).
local max_inflated = math.max(1024 * 1024,
	2 * module:get_option_number("c2s_stanza_size_limit", 256 * 1024));
local inflate_step = 1024;

local compressed = setmetatable({}, { __mode = "k" });

local function authenticated(session)
	return session.username ~= nil and (session.type == "c2s_unbound" or session.type == "c2s");
end

local function feature()
	return st.stanza("compression", { xmlns = xmlns_compression_feature })
		:text_tag("method", "zlib");
end

local function failure(condition)
	return st.stanza("failure", { xmlns = xmlns_compression_protocol }):tag(condition):up();
end

module:hook("stream-features", function(event)
	local session = event.origin;
	if authenticated(session) and not compressed[session] then
		event.features:add_child(feature());
	end
end, 50);

local function processing_failed(session, text)
	session:close({
		condition = "undefined-condition";
		text = text;
		extra = failure("processing-failed");
	});
end

local function make_inflater(session)
	local inflate = zlib.inflate();
	return function(data)
		if data == "" then return data; end
		local parts, total = {}, 0;
		for i = 1, #data, inflate_step do
			local ok, out = pcall(inflate, data:sub(i, i + inflate_step - 1));
			if not ok then
				session.log("warn", "Invalid compressed data: %s", out);
				processing_failed(session, "Invalid compressed data");
				return nil;
			end
			total = total + #out;
			if total > max_inflated then
				session.log("warn", "Compressed data inflates beyond %d bytes", max_inflated);
				session:close({
					condition = "policy-violation";
					text = "Compressed data inflates too far";
				});
				return nil;
			end
			parts[#parts + 1] = out;
		end
		return table.concat(parts);
	end
end

local function make_deflater(session)
	local deflate = zlib.deflate(level);
	return function(data)
		local ok, out = pcall(deflate, data, "sync");
		if not ok then
			session.log("error", "Compressing failed: %s", out);
			return nil;
		end
		return out;
	end
end

module:hook("stanza/" .. xmlns_compression_protocol .. ":compress", function(event)
	local session, stanza = event.origin, event.stanza;
	if not authenticated(session) or compressed[session] then
		session.log("debug", "Compression refused (%s)",
			compressed[session] and "already compressed" or "not authenticated");
		session.send(failure("setup-failed"));
		return true;
	end
	local method = stanza:get_child_text("method");
	if method ~= "zlib" then
		session.log("debug", "Compression method %s refused", tostring(method));
		session.send(failure("unsupported-method"));
		return true;
	end
	session.send(st.stanza("compressed", { xmlns = xmlns_compression_protocol }));
	if session.destroyed then return true; end
	compressed[session] = true;
	-- Decompression first on the way in, compression last on the way out.
	filters.add_filter(session, "bytes/in", make_inflater(session), 1000);
	filters.add_filter(session, "bytes/out", make_deflater(session), -1000);
	session:reset_stream();
	session.log("debug", "Stream compressed with zlib");
	return true;
end);

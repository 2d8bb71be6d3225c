-- The service's log collection, on prosody's HTTP server:
--   POST /tessavo/logger/chatfiles   multipart form with the part "file": the file is kept as
--     <tessavo_logger_folder>/<uuid>; 200 {"action":"post","entities":[{"type":"chatfile",
--     "uuid","filename","length"}]}; 400 {"error":"illegal_argument"} without a file part.
--   POST /tessavo/logger/devicelogs  a JSON object describing an uploaded log: appended as
--     one line to <tessavo_logger_folder>/devicelogs.json; 200 {"action":"post","entities":[..]};
--     400 for a body that is not a JSON object.
-- Tests read what arrived from that folder.

local json = require "util.json";
local uuid = require "util.uuid";

local folder = module:get_option_string("tessavo_logger_folder", prosody.paths.data .. "/tessavo_logger");
local max_file = 16 * 1024 * 1024;

local function answer(event, status, body)
	event.response.status_code = status;
	event.response.headers.content_type = "application/json";
	return json.encode(body);
end

-- The bytes and file name of the part named "file" of a multipart form body.
local function file_part(request)
	local content_type = request.headers.content_type or "";
	local boundary = content_type:match('boundary="([^"]+)"') or content_type:match("boundary=([^%s;]+)");
	if not boundary then return nil; end
	local body = request.body or "";
	local delimiter = "--" .. boundary;
	local _, e = body:find(delimiter, 1, true);
	while e do
		local head_end = body:find("\r\n\r\n", e, true);
		if not head_end then return nil; end
		local head = body:sub(e + 1, head_end);
		local next_start, next_end = body:find("\r\n" .. delimiter, head_end + 4, true);
		if not next_start then return nil; end
		if head:find('name="file"', 1, true) then
			return body:sub(head_end + 4, next_start - 1), head:match('filename="([^"]*)"');
		end
		e = next_end;
	end
	return nil;
end

local function chatfiles(event)
	local bytes, filename = file_part(event.request);
	if not bytes then
		return answer(event, 400, { error = "illegal_argument", error_description = "file required" });
	end
	if #bytes > max_file then
		return answer(event, 413, { error = "request_entity_too_large" });
	end
	local id = uuid.generate();
	local out = io.open(folder .. "/" .. id, "wb");
	if not out then
		module:log("warn", "Cannot keep an uploaded log in %s", folder);
		return answer(event, 500, { error = "internal_error" });
	end
	out:write(bytes);
	out:close();
	module:log("info", "Log file %s received (%d bytes)", id, #bytes);
	return answer(event, 200, {
		action = "post";
		entities = { { type = "chatfile"; uuid = id; filename = filename; length = #bytes } };
	});
end

local function devicelogs(event)
	local body = event.request.body or "";
	local record = json.decode(body);
	if type(record) ~= "table" then
		return answer(event, 400, { error = "illegal_argument", error_description = "a JSON object is required" });
	end
	-- Kept as sent (key order included) unless it spans lines.
	local line = body:find("[\r\n]") and json.encode(record) or body;
	local out = io.open(folder .. "/devicelogs.json", "ab");
	if not out then return answer(event, 500, { error = "internal_error" }); end
	out:write(line, "\n");
	out:close();
	return answer(event, 200, { action = "post"; entities = { record } });
end

module:depends("http");
module:provides("http", {
	name = "tessavo_logger";
	default_path = "/tessavo/logger";
	route = {
		["POST /chatfiles"] = chatfiles;
		["POST /devicelogs"] = devicelogs;
	};
});

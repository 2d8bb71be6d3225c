-- The REST file store of chat attachments, on prosody's HTTP server:
--   POST /<org>/<app>/chatfiles  multipart form, the file in the field "file"; headers
--     "Authorization: Bearer <token>" (a token granted by mod_tessavo_rest to a user of that
--     application) and "restrict-access" ("true": fetching needs the share secret).
--     200 {"action":"post","path":"/chatfiles","uri":"<scheme>://<host>/<org>/<app>/chatfiles",
--          "entities":[{"uuid","type":"chatfile","share-secret"}],...};
--     401 {"error":"unauthorized"} without a valid token; 400 {"error":"illegal_argument"}
--     for a body without a "file" part.
--   GET /<org>/<app>/chatfiles/<uuid>  the stored bytes as application/octet-stream; header
--     "share-secret" must match for a restricted file (else 401); "thumbnail: true" answers
--     a JPEG thumbnail of an image (made once by the helper program named in
--     tessavo_files_thumbnailer; 400 when the file is no picture); "Accept" must allow
--     application/octet-stream or the file's type (else 406); "Range: bytes=a-b" answers 206
--     with that part (416 when it starts past the end). The uploader's own bearer token
--     stands in for the share secret.
--   DELETE /<org>/<app>/chatfiles/<uuid>  removes a stored file; only with the uploader's own
--     bearer token (else 401). 200 {"action":"delete","entities":[{"uuid"}]}; 404 when unknown.
-- Files live in the server's data folder under "tessavo_chatfiles" as long as the process.
-- Tests order the answer to every upload on prosody's HTTP server:
--   PUT    /tessavo-files/upload-answer/<status>   (body: the JSON text answered with that
--                                                  status from now on; nothing is stored)
--   DELETE /tessavo-files/upload-answer
-- behind "Authorization: Bearer <tessavo_admin_secret>", from loopback only.

local json = require "util.json";
local uuid = require "util.uuid";
local urldecode = require "util.http".urldecode;
local nodeprep = require "util.encodings".stringprep.nodeprep;
local lfs = require "lfs";
local server = require "net.http.server";

local tokens = module:shared("/" .. module.host .. "/tessavo_rest/tokens");
local thumbnailer = module:get_option_string("tessavo_files_thumbnailer", "");
local folder = prosody.paths.data .. "/tessavo_chatfiles";
lfs.mkdir(folder);

local files = {}; -- uuid -> { org, app, secret, restricted, type, size }
local ordered_upload_answer = nil; -- { status, body } answered to uploads instead of storing them

local authorised_admin = module:require("tessavo_admin_secret").authorised;

local function answer(event, status, body)
	event.response.status_code = status;
	event.response.headers.content_type = "application/json";
	return json.encode(body);
end

local function application_node_prefix(org, app)
	return nodeprep(urldecode(org) .. "#" .. urldecode(app) .. "_");
end

-- The user of the request's unexpired bearer token; nil without one.
local function token_user(event)
	local bearer = (event.request.headers.authorization or ""):match("^Bearer%s+(%S+)$");
	local grant_info = bearer and tokens[bearer];
	if not grant_info or grant_info.expires < os.time() then return nil; end
	return grant_info.user;
end

-- Whether the request's token is the one of the file's uploader.
local function by_owner(event, info)
	local user = token_user(event);
	return user ~= nil and user == info.owner;
end

-- Whether the request carries an unexpired token of a user of the application.
local function authorized(event, org, app)
	local user = token_user(event);
	local prefix = application_node_prefix(org, app);
	return user ~= nil and prefix ~= nil and user:sub(1, #prefix) == prefix;
end

-- The content, file name and type of the form part named "file"; nil when there is none.
local function file_part(body, content_type)
	local boundary = content_type and (content_type:match('boundary="([^"]+)"') or content_type:match("boundary=([^;%s]+)"));
	if not boundary or #boundary > 200 then return nil; end
	local delimiter = "--" .. boundary;
	local at = body:find(delimiter, 1, true);
	while at do
		local head_start = at + #delimiter;
		if body:sub(head_start, head_start + 1) == "--" then return nil; end
		local head_end = body:find("\r\n\r\n", head_start, true);
		if not head_end then return nil; end
		local head = body:sub(head_start, head_end - 1);
		local next_at = body:find("\r\n" .. delimiter, head_end + 4, true);
		if not next_at then return nil; end
		local disposition = head:match("[Cc][Oo][Nn][Tt][Ee][Nn][Tt]%-[Dd][Ii][Ss][Pp][Oo][Ss][Ii][Tt][Ii][Oo][Nn]:([^\r\n]*)");
		if disposition and disposition:match('[;%s]name="([^"]*)"') == "file" then
			local part_type = head:match("[Cc][Oo][Nn][Tt][Ee][Nn][Tt]%-[Tt][Yy][Pp][Ee]:%s*([^\r\n]+)");
			return body:sub(head_end + 4, next_at - 1), disposition:match('filename="([^"]*)"'), part_type;
		end
		at = next_at + 2;
	end
	return nil;
end

local function read_all(path)
	local f = io.open(path, "rb");
	if not f then return nil; end
	local data = f:read("a");
	f:close();
	return data;
end

local function upload(event, org, app)
	local request = event.request;
	-- A body too large to be held arrives early without its bytes: it goes to a file first.
	-- Without a token it is left to other handlers of the path (none takes it: the server
	-- closes the connection).
	if request.body == false and not request.body_sink then
		if not authorized(event, org, app) then return nil; end
		local spool = folder .. "/upload-" .. uuid.generate();
		local sink, err = io.open(spool, "wb");
		if not sink then
			module:log("error", "Cannot spool an upload: %s", err);
			return answer(event, 500, { error = "internal_error" });
		end
		request.tessavo_spool = spool;
		request.body_sink = sink;
		function event.response:on_destroy()
			if io.type(sink) == "file" then sink:close(); end
			os.remove(spool);
		end
		return true;
	end
	if not authorized(event, org, app) then return answer(event, 401, { error = "unauthorized" }); end
	local body = request.body;
	if request.body_sink then
		request.body_sink:close();
		body = read_all(request.tessavo_spool);
	end
	local content, _, part_type = file_part(body or "", request.headers.content_type);
	if not content then
		return answer(event, 400, { error = "illegal_argument", error_description = "a file is required" });
	end
	if ordered_upload_answer then
		event.response.status_code = ordered_upload_answer.status;
		event.response.headers.content_type = "application/json";
		return ordered_upload_answer.body;
	end
	local id = uuid.generate();
	local f, err = io.open(folder .. "/" .. id, "wb");
	if not f then
		module:log("error", "Cannot store an upload: %s", err);
		return answer(event, 500, { error = "internal_error" });
	end
	f:write(content);
	f:close();
	local secret = uuid.generate():gsub("-", "");
	files[id] = {
		org = org; app = app; secret = secret; size = #content; owner = token_user(event);
		restricted = (request.headers.restrict_access or ""):lower() == "true";
		type = part_type or "application/octet-stream";
	};
	local scheme = request.secure and "https" or "http";
	local host = request.headers.host or module.host;
	return answer(event, 200, {
		action = "post";
		path = "/chatfiles";
		uri = scheme .. "://" .. host .. "/" .. org .. "/" .. app .. "/chatfiles";
		entities = { { uuid = id; type = "chatfile"; ["share-secret"] = secret } };
		timestamp = math.floor(os.time() * 1000);
		organization = urldecode(org);
		applicationName = urldecode(app);
	});
end

local function accepts(accept, file_type)
	if not accept or accept == "" then return true; end
	for range in accept:gmatch("[^,]+") do
		local media = range:match("^%s*([^;%s]+)"):lower();
		if media == "*/*" or media == "application/octet-stream" or media == file_type:lower()
			or (media:match("/%*$") and file_type:lower():sub(1, #media - 1) == media:sub(1, -2)) then
			return true;
		end
	end
	return false;
end

local function shell_quoted(text)
	return "'" .. text:gsub("'", "'\\''") .. "'";
end

-- The thumbnail of a stored picture, made on first demand; nil when it cannot be made.
local function thumbnail_path(id)
	local path = folder .. "/" .. id .. ".thumb";
	if lfs.attributes(path, "mode") == "file" then return path; end
	if thumbnailer == "" then return nil; end
	local ok = os.execute(shell_quoted(thumbnailer) .. " " .. shell_quoted(folder .. "/" .. id) .. " " .. shell_quoted(path));
	if (ok == true or ok == 0) and lfs.attributes(path, "mode") == "file" then return path; end
	return nil;
end

-- A file reader that stops after `remaining` bytes.
local function limited(f, remaining)
	return {
		read = function(_, n)
			if remaining <= 0 then return nil; end
			local chunk = f:read(math.min(n, remaining));
			if chunk then remaining = remaining - #chunk; end
			return chunk;
		end;
		close = function() f:close(); end;
	};
end

local function download(event, org, app, id)
	local info = files[id];
	if not info or info.org ~= org or info.app ~= app then
		return answer(event, 404, { error = "service_resource_not_found" });
	end
	local headers = event.request.headers;
	if info.restricted and headers.share_secret ~= info.secret and not by_owner(event, info) then
		return answer(event, 401, { error = "unauthorized" });
	end
	local path = folder .. "/" .. id;
	local file_type = info.type;
	if (headers.thumbnail or ""):lower() == "true" then
		path = thumbnail_path(id);
		if not path then return answer(event, 400, { error = "illegal_argument", error_description = "no thumbnail" }); end
		file_type = "image/jpeg";
	end
	if not accepts(headers.accept, file_type) then
		return answer(event, 406, { error = "not_acceptable" });
	end
	local size = lfs.attributes(path, "size");
	local f = size and io.open(path, "rb");
	if not f then return answer(event, 404, { error = "service_resource_not_found" }); end
	local response = event.response;
	response.headers.accept_ranges = "bytes";
	local first, last = 0, size - 1;
	local range = headers.range;
	if range then
		local a, b = range:match("^%s*bytes%s*=%s*(%d*)%s*%-%s*(%d*)%s*$");
		if not a or (a == "" and b == "") then
			f:close();
			return answer(event, 400, { error = "illegal_argument", error_description = "bad range" });
		end
		if a == "" then
			first = math.max(0, size - tonumber(b));
		else
			first = tonumber(a);
			if b ~= "" then last = math.min(last, tonumber(b)); end
		end
		if first >= size or last < first then
			f:close();
			response.headers.content_range = "bytes */" .. size;
			return answer(event, 416, { error = "range_not_satisfiable" });
		end
		response.status_code = 206;
		response.headers.content_range = ("bytes %d-%d/%d"):format(first, last, size);
		f:seek("set", first);
	end
	response.headers.content_type = "application/octet-stream";
	response.headers.content_length = ("%d"):format(last - first + 1);
	return response:send_file(limited(f, last - first + 1));
end

local function remove(event, org, app, id)
	local info = files[id];
	if not info or info.org ~= org or info.app ~= app then
		return answer(event, 404, { error = "service_resource_not_found" });
	end
	if not by_owner(event, info) then return answer(event, 401, { error = "unauthorized" }); end
	files[id] = nil;
	os.remove(folder .. "/" .. id);
	os.remove(folder .. "/" .. id .. ".thumb");
	return answer(event, 200, { action = "delete"; path = "/chatfiles"; entities = { { uuid = id; type = "chatfile" } } });
end

local function on_post(event)
	local org, app = event.request.path:match("^/([^/]+)/([^/]+)/chatfiles$");
	if org then return upload(event, org, app); end
end

local function on_get(event)
	local org, app, id = event.request.path:match("^/([^/]+)/([^/]+)/chatfiles/([%x%-]+)$");
	if org then return download(event, org, app, id); end
end

local function on_delete(event)
	local org, app, id = event.request.path:match("^/([^/]+)/([^/]+)/chatfiles/([%x%-]+)$");
	if org then return remove(event, org, app, id); end
end

module:depends("http");
module:depends("tessavo_rest");
-- Ahead of the REST API's own handlers of the same paths, and called early for large bodies.
module:hook_object_event(server, "POST " .. module.host .. "/*", on_post, 10);
module:hook_object_event(server, "GET " .. module.host .. "/*", on_get, 10);
module:hook_object_event(server, "DELETE " .. module.host .. "/*", on_delete, 10);

local function plain(event, status, text)
	event.response.status_code = status;
	event.response.headers.content_type = "text/plain; charset=utf-8";
	return text;
end

module:provides("http", {
	default_path = "/tessavo-files";
	route = {
		["PUT /upload-answer/*"] = function (event, path)
			if not authorised_admin(event.request) then return plain(event, 403, "forbidden"); end
			local status = tonumber(path or "");
			local body = event.request.body;
			if not status or status < 200 or status > 599 or type(body) ~= "string" or body == "" then
				return plain(event, 400, "a status and a body are required");
			end
			ordered_upload_answer = { status = math.floor(status); body = body };
			return plain(event, 200, "ordered");
		end;
		["DELETE /upload-answer"] = function (event)
			if not authorised_admin(event.request) then return plain(event, 403, "forbidden"); end
			ordered_upload_answer = nil;
			return plain(event, 200, "cancelled");
		end;
	};
});

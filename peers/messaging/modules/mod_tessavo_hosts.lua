-- The resolver's host-list document for the local service, on prosody's HTTP server:
--   GET /<tessavo_server_id>/server.xml?sdk_version=..&app_key=..&file_version=..
-- Every host points at this server: the resolver and REST hosts at its HTTP port, the IM
-- host at its client port. A request without an application key is refused. With
-- tessavo_hosts_https the resolver and REST hosts are https, at the HTTPS port.

local server_id = module:get_option_string("tessavo_server_id", "tessavo");
local validity = module:get_option_number("tessavo_hosts_validity", 86400);
local https_hosts = module:get_option_boolean("tessavo_hosts_https", false);
local http_ports = module:get_option_array(https_hosts and "https_ports" or "http_ports", { 5280 });
local c2s_ports = module:get_option_array("c2s_ports", { 5222 });
local json = require "util.json";

local function escape(text)
	return (tostring(text):gsub("[<>&\"']", {
		["<"] = "&lt;", [">"] = "&gt;", ["&"] = "&amp;", ['"'] = "&quot;", ["'"] = "&apos;" }));
end

local function host(domain, ip, port, protocol)
	return "<host><domain>" .. escape(domain) .. "</domain><ip>" .. escape(ip) .. "</ip><port>"
		.. escape(port) .. "</port><protocol>" .. (protocol or "http") .. "</protocol></host>";
end

local function document()
	local web = https_hosts and "https" or "http";
	local http_address = "127.0.0.1:" .. tostring(http_ports[1]);
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><orv>"
		.. "<file_version>1</file_version>"
		.. "<valid_before>" .. tostring(os.time() + validity) .. "</valid_before>"
		.. "<resolver><hosts>" .. host(module.host, http_address, "", web) .. "</hosts></resolver>"
		.. "<im><hosts>" .. host(module.host, "127.0.0.1", tostring(c2s_ports[1])) .. "</hosts></im>"
		.. "<rest><hosts>" .. host(module.host, http_address, "", web) .. "</hosts></rest>"
		.. "</orv>";
end

local function server_xml(event)
	local query = event.request.url.query or "";
	local app_key = query:match("[?&]?app_key=([^&]*)");
	if not app_key or app_key == "" then
		event.response.status_code = 400;
		event.response.headers.content_type = "application/json";
		return json.encode({ error = "illegal_argument", error_description = "app_key is required" });
	end
	event.response.headers.content_type = "text/xml; charset=utf-8";
	return document();
end

module:depends("http");
module:provides("http", {
	name = "tessavo_hosts";
	default_path = "/" .. server_id;
	route = {
		["GET /server.xml"] = server_xml;
	};
});

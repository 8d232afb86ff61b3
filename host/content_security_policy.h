#pragma once

#include <string>
#include <string_view>

namespace zorv::host {

// The policy sent with every page of the app: scripts and styles only from
// the app itself (styles also inline, which React's style attributes need),
// connections only to the app and the portal (HTTP and its WebSocket twin),
// media from the local-file server and the web, no frames and no plugins.
std::string content_security_policy(std::string_view portal_base_url, std::string_view local_file_origin);

// "http://host:port" of an address, without path; empty when the address
// has no "scheme://" part.
std::string origin_of(std::string_view url);

}

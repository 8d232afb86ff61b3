/*
 * Builds the Content-Security-Policy text from the portal address and the local-file origin.
 * origin_of cuts an address down to scheme and authority, and the portal origin enters connect-src
 * in both its HTTP and WebSocket forms.
 */
#include "content_security_policy.h"

namespace zorv::host {

std::string origin_of(std::string_view url)
{
    auto const scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return {};
    auto const authority_end = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, authority_end));
}

std::string content_security_policy(std::string_view portal_base_url, std::string_view local_file_origin)
{
    std::string connect = "'self'";
    auto const portal = origin_of(portal_base_url);
    if (!portal.empty()) {
        connect += " " + portal;
        // The realtime channel upgrades to a WebSocket on the same address.
        if (portal.starts_with("https://"))
            connect += " wss://" + portal.substr(8);
        else if (portal.starts_with("http://"))
            connect += " ws://" + portal.substr(7);
    }
    std::string media = "'self' blob:";
    // An empty local-file origin adds nothing.
    if (!local_file_origin.empty())
        media += " " + std::string(local_file_origin);
    media += " http: https:";

    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http: https:; "
           "font-src 'self' data:; media-src "
        + media + "; connect-src " + connect + "; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'";
}

}

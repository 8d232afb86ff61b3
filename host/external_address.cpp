/*
 * Judges whether an address's scheme, lowercased, is http, https, mailto or tel.
 */
#include "external_address.h"

#include <cctype>
#include <string>

namespace zorv::host {

bool is_external_address(std::string_view url)
{
    auto const colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string scheme;
    for (unsigned char c : url.substr(0, colon)) {
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}

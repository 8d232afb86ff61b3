#pragma once

#include <string_view>

namespace zorv::host {

// Whether an address belongs to the system's handlers rather than to the
// window: http, https, mailto and tel, in any letter case.
bool is_external_address(std::string_view url);

}

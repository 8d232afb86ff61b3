#pragma once

#include <span>

namespace zorv::platform {

// The PEM text of the public root certificates that HTTPS servers are checked
// against; carried inside the executable rather than read from the system.
std::span<char const> embedded_ca_bundle();

}

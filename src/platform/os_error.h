#pragma once

#include <string>
#include <system_error>

namespace zorv::platform {

// The one rendering of an operating-system error in failure texts:
// the system's message followed by " (os error N)".
std::string os_error_text(int code);
std::string os_error_text(std::error_code const& error);

}

#include "platform/os_error.h"

#include <cstring>

namespace zorv::platform {

std::string os_error_text(int code)
{
    // strerror is not thread-safe; the GNU strerror_r returns the message pointer.
    char buffer[256];
    char const* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(std::error_code const& error)
{
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

}

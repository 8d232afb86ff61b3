#include "platform/temp_dir.h"

#include <cstdlib>

namespace zorv::platform {

std::filesystem::path system_temp_dir()
{
    // An empty TMPDIR would turn the temporary folder into the working
    // directory, so it counts as unset.
    if (char const* value = std::getenv("TMPDIR"); value && *value)
        return value;
    return "/tmp";
}

}

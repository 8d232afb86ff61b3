#pragma once

#include <filesystem>

namespace zorv::platform {

// The operating system's temporary folder for the current user: TMPDIR when
// it is set and not empty, otherwise /tmp. Whether it exists is not checked.
std::filesystem::path system_temp_dir();

}

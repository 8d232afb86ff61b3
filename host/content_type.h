#pragma once

#include <string_view>

namespace zorv::host {

// The media type of a file by its extension (case does not matter), for the
// app's own assets and for local files alike; unknown types are
// "application/octet-stream".
std::string_view content_type_for(std::string_view path);

}

#pragma once

#include <optional>
#include <string>

namespace zorv::media {

// The folder part of a path as the path itself spells it: none for a root or
// an empty path, an empty text for a bare file name. Trailing separators do
// not make a folder of the last component ("out/" has the parent "").
std::optional<std::string> parent_folder(std::string const& path);

}

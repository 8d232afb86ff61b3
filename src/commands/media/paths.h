#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv::media {

// The folder part of a path as the path itself spells it: none for a root or
// an empty path, an empty text for a bare file name. Trailing separators do
// not make a folder of the last component ("out/" has the parent "").
std::optional<std::string> parent_folder(std::string const& path);

// Whether two paths name one existing file, however each is spelt (another
// relative form, a symbolic or hard link).
bool names_same_file(std::string const& first, std::string const& second);

// The refusal of a run that would write its output over its own input:
// ffmpeg truncates the output before it reads the input, so the source
// would be lost. ffmpeg itself only catches the identical spelling.
inline constexpr char const* output_is_input_text = "Output path is the input file";

// The system cuts a path at its first NUL byte, so "/etc/hostname\0/../x"
// would quietly name /etc/hostname. No real file name holds one: such a path
// is refused where the call's arguments are read.
inline bool path_has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
inline constexpr char const* path_has_nul_detail = "a path cannot contain a NUL byte";

}

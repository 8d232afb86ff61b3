#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorv::media {

// Which executable to start for a media tool, decided anew at every start:
// the trimmed value of the environment variable when it is set, valid UTF-8
// and not blank; otherwise the copy in "resources/ffmpeg" beside the running
// executable (named base + ".exe") when anything exists there; otherwise the
// bare base name, which the program search finds through PATH. Never fails.
std::string resolve_media_tool(char const* environment_variable, std::string const& base_name);

// The same lookup with the folder of the running executable given (none when
// it cannot be determined).
std::string resolve_media_tool_from(char const* environment_variable, std::string const& base_name,
    std::optional<std::filesystem::path> const& executable_folder);

std::string resolve_ffmpeg();
std::string resolve_ffprobe();

}

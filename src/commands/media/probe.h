#pragma once

#include "commands/media/media_commands.h"
#include "commands/media/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::media {

// Condenses ffprobe's JSON report (of "-show_format -show_streams") into the
// flat record. Members of an unexpected JSON type count as absent.
MediaProbeResult condense_probe_report(std::string const& path, std::uint64_t size_bytes, nlohmann::json const& report);

// Reads ffprobe's standard output as JSON and condenses it; output that is
// not JSON fails with "Invalid ffprobe JSON: " and the reader's description.
Outcome<MediaProbeResult> read_probe_report(std::string const& path, std::uint64_t size_bytes, std::string const& output);

// "num/den" or a plain number; "0/0", a zero denominator or an unreadable side
// give no value.
std::optional<double> parse_frame_rate(std::string_view text);

}

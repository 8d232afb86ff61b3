#pragma once

#include "commands/media/media_commands.h"

#include <string>
#include <vector>

namespace zorv::media {

// Sources of 8 GiB or more are always re-encoded.
inline constexpr std::uint64_t stream_copy_size_limit = 8589934592;

// Whether a probed source may be copied into the MP4 master as it is.
bool should_stream_copy(CompressVideoRequest const& request, MediaProbeResult const& probe);

// The ffmpeg arguments of a stream copy or a re-encode of the request.
std::vector<std::string> stream_copy_arguments(CompressVideoRequest const& request);
std::vector<std::string> reencode_arguments(CompressVideoRequest const& request);

}

#pragma once

#include <optional>
#include <string>

namespace zorv::media {

// Where in a video of the given duration the poster frame is taken, as the
// text after "-ss": the start for very short videos, 15 % in (at least 0.1 s)
// below five seconds, and five seconds otherwise.
std::string poster_seek_time(std::optional<double> duration_seconds);

}

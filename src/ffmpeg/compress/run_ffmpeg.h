#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace zorv::compress {

// A resolved ffmpeg and the arguments of one run.
struct FfmpegInvocation {
    std::string program;
    std::vector<std::string> arguments;
};

// Receives each computed progress percent (0 to 99) on the calling thread.
using PercentSink = std::function<void(float percent)>;

// The standard-error lines kept for a failure message.
inline constexpr size_t ffmpeg_error_tail_lines = 8;

// Runs ffmpeg with "-progress pipe:1" among its arguments to its end, reporting
// progress against the given duration (seconds, at least 0.1). Standard error
// is drained on a thread of its own meanwhile, so ffmpeg never stalls on it;
// its last lines make up the failure message when ffmpeg exits non-zero.
std::expected<void, std::string> run_ffmpeg_with_progress(FfmpegInvocation const& invocation, double duration_seconds, PercentSink const& on_percent);

}

#pragma once

#include "commands/media/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

// The media commands: tool lookup, probe, compression, poster and the output
// paths of a job. Each is a plain function from decoded arguments to a result
// or one failure string; the bridge decodes arguments and encodes answers.
namespace zorv::media {

// The flat facts of a media file that the upload pipeline needs. Anything
// ffprobe did not report (or reported in another shape) stays empty and is
// written as JSON null.
struct MediaProbeResult {
    std::string path {};
    std::optional<std::string> format_name {};
    std::optional<double> duration_seconds {};
    std::uint64_t size_bytes = 0;
    std::optional<std::uint32_t> width {};
    std::optional<std::uint32_t> height {};
    std::optional<double> frame_rate {};
    std::optional<std::string> video_codec {};
    std::optional<std::string> audio_codec {};
    std::optional<std::uint64_t> video_bitrate_bps {};
    std::optional<std::uint64_t> audio_bitrate_bps {};
};

// Keys in their fixed order; non-finite numbers become null.
nlohmann::ordered_json to_json(MediaProbeResult const& result);

// Runs ffprobe on a path; also used inside compression and poster extraction,
// which pass its failure text on unchanged.
Outcome<MediaProbeResult> probe_media_file(std::string const& path);
Outcome<MediaProbeResult> media_probe(std::string const& path);

struct CompressVideoRequest {
    std::string job_id {};
    std::string input_path {};
    std::string output_path {};
    std::optional<std::uint8_t> crf {};
    std::optional<std::string> preset {};
    bool allow_stream_copy = false;
};

// Decodes the "request" record. The error is the detail that the bridge puts
// after "invalid args `request` for command `media_compress`: ".
std::expected<CompressVideoRequest, std::string> decode_compress_request(nlohmann::ordered_json const& value);

enum class CompressPhase {
    Starting,
    Compressing,
    Completed,
};

struct CompressProgressPayload {
    std::string job_id {};
    float percent = 0;
    CompressPhase phase = CompressPhase::Starting;
    std::optional<std::string> message {};
};

nlohmann::ordered_json to_json(CompressProgressPayload const& payload);

struct CompressVideoResult {
    std::string job_id {};
    std::string input_path {};
    std::string output_path {};
    bool did_reencode = false;
    std::uint64_t input_size_bytes = 0;
    std::uint64_t output_size_bytes = 0;
    std::uint64_t duration_ms = 0;
};

nlohmann::ordered_json to_json(CompressVideoResult const& result);

// Receives the progress events of one run, in order and never concurrently,
// from the thread that runs the compression.
using ProgressSink = std::function<void(CompressProgressPayload const&)>;

Outcome<CompressVideoResult> media_compress(CompressVideoRequest const& request, ProgressSink const& progress);

std::string media_compress_progress_event_name();

// The paths of a job's encoded master and poster in the encode folder, which
// is created on the way.
Outcome<std::string> media_encode_output_path(std::string const& job_id);
Outcome<std::string> media_poster_output_path(std::string const& job_id);

Outcome<std::string> media_extract_poster(std::string const& input_path, std::string const& output_path);

// The first line of the version banner of the ffmpeg that would be started.
Outcome<std::string> media_ffmpeg_version();

}

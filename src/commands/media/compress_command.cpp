/*
 * Decodes a compression request from JSON, runs one compression job through ffmpeg and writes its
 * progress and result back as JSON. media_compress checks the paths, creates the output folder and
 * probes the source. should_stream_copy then chooses between a stream copy and an H.264/AAC
 * re-encode, and ffmpeg runs with its progress reports forwarded to the caller's sink. The sink
 * sees Starting, then Compressing (at 1 first if copying), then Completed at 100; a failure
 * returns text and sends no Completed event.
 */
#include "commands/media/compress_command.h"

#include "commands/media/json_numbers.h"
#include "commands/media/paths.h"
#include "commands/media/tools.h"
#include "ffmpeg/compress/run_ffmpeg.h"
#include "platform/os_error.h"
#include "platform/unicode_text.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

namespace zorv::media {

namespace {

namespace fs = std::filesystem;

// The trailing return covers values outside the listed enumerators.
std::string_view phase_name(CompressPhase phase)
{
    switch (phase) {
    case CompressPhase::Starting:
        return "starting";
    case CompressPhase::Compressing:
        return "compressing";
    case CompressPhase::Completed:
        return "completed";
    }
    return "compressing";
}

// An absent field and a field of the wrong type give different messages, both naming the key in
// backticks.
std::expected<std::string, std::string> required_string(nlohmann::ordered_json const& record, char const* key)
{
    auto found = record.find(key);
    if (found == record.end())
        return std::unexpected(std::string("missing field `") + key + "`");
    if (!found->is_string())
        return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
    return found->get<std::string>();
}

}

// The required fields are checked in the order jobId, inputPath, outputPath, and the first failure
// is returned. An optional field that is absent or null leaves the request's default.
std::expected<CompressVideoRequest, std::string> decode_compress_request(nlohmann::ordered_json const& value)
{
    if (!value.is_object())
        return std::unexpected("invalid type: expected a record");

    CompressVideoRequest request;
    auto job_id = required_string(value, "jobId");
    if (!job_id)
        return std::unexpected(job_id.error());
    auto input_path = required_string(value, "inputPath");
    if (!input_path)
        return std::unexpected(input_path.error());
    auto output_path = required_string(value, "outputPath");
    if (!output_path)
        return std::unexpected(output_path.error());
    // A path with an embedded NUL byte would be cut short when passed as a C string to system
    // calls, so it is refused.
    if (path_has_nul(*input_path) || path_has_nul(*output_path))
        return std::unexpected(std::string(path_has_nul_detail));
    request.job_id = std::move(*job_id);
    request.input_path = std::move(*input_path);
    request.output_path = std::move(*output_path);

    if (auto crf = value.find("crf"); crf != value.end() && !crf->is_null()) {
        // Signed and unsigned JSON integers are both accepted: 23 passes, while -1, 300 or 23.5 is
        // refused.
        bool in_range = (crf->is_number_unsigned() && crf->get<std::uint64_t>() <= 255)
            || (crf->is_number_integer() && crf->get<std::int64_t>() >= 0 && crf->get<std::int64_t>() <= 255);
        if (!in_range)
            return std::unexpected("invalid type for `crf`: expected an integer from 0 to 255 or null");
        // The range has just been proven to be 0 to 255, so the narrowing cast keeps the value.
        request.crf = static_cast<std::uint8_t>(crf->get<std::int64_t>());
    }
    if (auto preset = value.find("preset"); preset != value.end() && !preset->is_null()) {
        if (!preset->is_string())
            return std::unexpected("invalid type for `preset`: expected a string or null");
        request.preset = preset->get<std::string>();
    }
    if (auto allow = value.find("allowStreamCopy"); allow != value.end() && !allow->is_null()) {
        if (!allow->is_boolean())
            return std::unexpected("invalid type for `allowStreamCopy`: expected a boolean or null");
        request.allow_stream_copy = allow->get<bool>();
    }
    return request;
}

nlohmann::ordered_json to_json(CompressProgressPayload const& payload)
{
    nlohmann::ordered_json json;
    json["jobId"] = payload.job_id;
    json["percent"] = float_json(payload.percent);
    json["phase"] = phase_name(payload.phase);
    json["message"] = optional_json(payload.message);
    return json;
}

nlohmann::ordered_json to_json(CompressVideoResult const& result)
{
    nlohmann::ordered_json json;
    json["jobId"] = result.job_id;
    json["inputPath"] = result.input_path;
    json["outputPath"] = result.output_path;
    json["didReencode"] = result.did_reencode;
    json["inputSizeBytes"] = result.input_size_bytes;
    json["outputSizeBytes"] = result.output_size_bytes;
    json["durationMs"] = result.duration_ms;
    return json;
}

std::string media_compress_progress_event_name()
{
    return "media-compress-progress";
}

// A 10 GiB H.264 source is still re-encoded, as is one whose probed size is 0 or whose audio is
// anything but AAC.
bool should_stream_copy(CompressVideoRequest const& request, MediaProbeResult const& probe)
{
    bool audio_fits = !probe.audio_codec || *probe.audio_codec == "aac" || *probe.audio_codec == "mp4a";
    return request.allow_stream_copy
        && probe.video_codec == "h264"
        && audio_fits
        && probe.size_bytes > 0
        && probe.size_bytes < stream_copy_size_limit;
}

std::vector<std::string> stream_copy_arguments(CompressVideoRequest const& request)
{
    // -y overwrites the output, -progress pipe:1 writes machine-readable progress to standard
    // output, -nostats silences the usual status line, and +faststart moves the index to the front
    // of the file.
    return { "-hide_banner", "-y", "-i", request.input_path, "-c", "copy", "-movflags", "+faststart",
        "-progress", "pipe:1", "-nostats", request.output_path };
}

std::vector<std::string> reencode_arguments(CompressVideoRequest const& request)
{
    // Without crf or preset the encode uses 23 and medium; audio is always AAC at 128k.
    std::string crf = request.crf ? std::to_string(*request.crf) : "23";
    std::string preset = request.preset.value_or("medium");
    return { "-hide_banner", "-y", "-i", request.input_path, "-c:v", "libx264", "-preset", preset, "-crf", crf,
        "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", request.output_path };
}

Outcome<CompressVideoResult> media_compress(CompressVideoRequest const& request, ProgressSink const& progress)
{
    std::error_code error;
    // The error_code overload does not throw, so a missing or inaccessible input both report not
    // found.
    if (!fs::is_regular_file(request.input_path, error))
        return std::unexpected("Input file not found: " + request.input_path);
    // Trimming is only used for this test; every later step uses the path as given.
    if (platform::trim_unicode_whitespace(request.output_path).empty())
        return std::unexpected("outputPath is required");
    // Because ffmpeg runs with -y, an output naming the input file would overwrite the source
    // while it is being read.
    if (names_same_file(request.input_path, request.output_path))
        return std::unexpected(output_is_input_text);

    auto folder = parent_folder(request.output_path);
    if (!folder)
        return std::unexpected("Output path has no parent directory");
    // An empty parent means a bare file name, so there is no folder to create.
    if (!folder->empty()) {
        fs::create_directories(*folder, error);
        if (error)
            return std::unexpected("Could not create output directory " + *folder + ": " + platform::os_error_text(error));
    }

    auto probe = probe_media_file(request.input_path);
    if (!probe)
        return std::unexpected(probe.error());
    // The duration is handed to the progress runner; a missing duration, one below 0.1 seconds or
    // NaN becomes 0.1.
    double progress_duration = probe->duration_seconds.value_or(0.1);
    // Also catches NaN, which would otherwise pass through every comparison.
    if (!(progress_duration >= 0.1))
        progress_duration = 0.1;

    // send captures by reference and does nothing when the caller gave no sink.
    auto send = [&](CompressPhase phase, float percent, std::optional<std::string> message) {
        if (progress)
            progress(CompressProgressPayload { request.job_id, percent, phase, std::move(message) });
    };
    send(CompressPhase::Starting, 0, "Preparing encoder");

    bool copy = should_stream_copy(request, *probe);
    // The clock starts after probing, so duration_ms covers the ffmpeg run and the final stat but
    // not the probe.
    auto started = std::chrono::steady_clock::now();
    if (copy)
        send(CompressPhase::Compressing, 1, "Source already suitable \u2014 copying streams");
    compress::FfmpegInvocation invocation {
        .program = resolve_ffmpeg(),
        .arguments = copy ? stream_copy_arguments(request) : reencode_arguments(request),
    };
    // A run failure is returned as it is, before the Completed event.
    auto run = compress::run_ffmpeg_with_progress(invocation, progress_duration,
        [&](float percent) { send(CompressPhase::Compressing, percent, std::nullopt); });
    if (!run)
        return std::unexpected(run.error());

    // A successful ffmpeg run is checked again by looking at the output, whose size goes into the
    // result.
    struct stat status;
    if (stat(request.output_path.c_str(), &status) != 0)
        return std::unexpected("Compressed file missing: " + platform::os_error_text(errno));

    send(CompressPhase::Completed, 100, std::nullopt);
    // steady_clock keeps changes to the wall clock out of the measured duration.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return CompressVideoResult {
        .job_id = request.job_id,
        .input_path = request.input_path,
        .output_path = request.output_path,
        .did_reencode = !copy,
        .input_size_bytes = probe->size_bytes,
        .output_size_bytes = static_cast<std::uint64_t>(status.st_size),
        .duration_ms = static_cast<std::uint64_t>(elapsed.count()),
    };
}

}

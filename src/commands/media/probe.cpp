/*
 * Turns a media file into the flat probe record. probe_media_file checks the path, takes the
 * file's size from stat and runs ffprobe with JSON output. It passes the captured standard output
 * to read_probe_report, which parses it; condense_probe_report then picks fields from the format
 * record and from the first video stream and first audio stream. Every field reader goes through
 * member, so a missing record, a missing key or a value of the wrong JSON type leaves the field
 * empty rather than failing the probe.
 */
#include "commands/media/probe.h"

#include "commands/media/json_numbers.h"
#include "commands/media/tools.h"
#include "ffmpeg/compress/number_text.h"
#include "ffmpeg/compress/utf8.h"
#include "platform/os_error.h"
#include "platform/process.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace zorv::media {

namespace {

using nlohmann::json;

json const* member(json const* object, char const* key)
{
    // A null object is accepted, so lookups on a stream that was not found simply give nothing.
    if (!object || !object->is_object())
        return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

std::optional<std::string> string_member(json const* object, char const* key)
{
    auto const* value = member(object, key);
    // The number readers below go through this, so they accept only string values: a bare JSON
    // number under those keys counts as absent.
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> float_member(json const* object, char const* key)
{
    auto text = string_member(object, key);
    return text ? compress::parse_decimal_float(*text) : std::nullopt;
}

std::optional<std::uint64_t> unsigned_member(json const* object, char const* key)
{
    auto text = string_member(object, key);
    return text ? compress::parse_unsigned_decimal(*text) : std::nullopt;
}

// A JSON integer of at least 0; wider values keep their low 32 bits.
std::optional<std::uint32_t> dimension_member(json const* object, char const* key)
{
    auto const* value = member(object, key);
    if (!value)
        return std::nullopt;
    // Example: 1920 is taken as is, -1 fails the sign check, and 4294967297 keeps its low 32 bits
    // and becomes 1.
    if (value->is_number_unsigned())
        return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(value->get<std::int64_t>());
    return std::nullopt;
}

json const* first_stream_of_type(json const& report, char const* codec_type)
{
    auto const* streams = member(&report, "streams");
    if (!streams || !streams->is_array())
        return nullptr;
    // Streams are scanned in report order and the first match wins, so a file with two audio
    // streams reports the first.
    for (auto const& stream : *streams) {
        auto type = string_member(&stream, "codec_type");
        if (type && *type == codec_type)
            return &stream;
    }
    return nullptr;
}

}

std::optional<double> parse_frame_rate(std::string_view text)
{
    // Only this exact spelling is caught here; "0/00" is caught by the zero denominator check
    // below.
    if (text == "0/0")
        return std::nullopt;
    auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return compress::parse_decimal_float(text);
    auto numerator = compress::parse_decimal_float(text.substr(0, slash));
    auto denominator = compress::parse_decimal_float(text.substr(slash + 1));
    if (!numerator || !denominator || *denominator == 0.0)
        return std::nullopt;
    // Example: "30000/1001" gives about 29.97, while "1/0" and "x/2" give no value.
    return *numerator / *denominator;
}

MediaProbeResult condense_probe_report(std::string const& path, std::uint64_t size_bytes, nlohmann::json const& report)
{
    auto const* format = member(&report, "format");
    auto const* video = first_stream_of_type(report, "video");
    auto const* audio = first_stream_of_type(report, "audio");

    MediaProbeResult result;
    result.path = path;
    result.size_bytes = size_bytes;
    result.format_name = string_member(format, "format_name");
    result.duration_seconds = float_member(format, "duration");
    // The container's duration is preferred; the video stream's duration is used only when the
    // format record has no readable one.
    if (!result.duration_seconds)
        result.duration_seconds = float_member(video, "duration");
    result.width = dimension_member(video, "width");
    result.height = dimension_member(video, "height");
    if (auto average = string_member(video, "avg_frame_rate"))
        result.frame_rate = parse_frame_rate(*average);
    // r_frame_rate is read only when the average rate is missing or unreadable, for instance
    // "0/0".
    if (!result.frame_rate) {
        if (auto real = string_member(video, "r_frame_rate"))
            result.frame_rate = parse_frame_rate(*real);
    }
    result.video_codec = string_member(video, "codec_name");
    result.audio_codec = string_member(audio, "codec_name");
    result.video_bitrate_bps = unsigned_member(video, "bit_rate");
    // Only the video bit rate falls back to the container's overall rate; the audio bit rate has
    // no fallback.
    if (!result.video_bitrate_bps)
        result.video_bitrate_bps = unsigned_member(format, "bit_rate");
    result.audio_bitrate_bps = unsigned_member(audio, "bit_rate");
    return result;
}

Outcome<MediaProbeResult> probe_media_file(std::string const& path)
{
    std::error_code error;
    // The error code form keeps a failed status check from throwing; such a failure reads as not
    // found.
    if (!std::filesystem::is_regular_file(path, error))
        return std::unexpected("File not found: " + path);
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::unexpected("Could not read file metadata: " + platform::os_error_text(errno));
    // The size comes from stat, not from the report, so it is present even when ffprobe reports no
    // size.
    auto size_bytes = static_cast<std::uint64_t>(status.st_size);

    auto ffprobe = resolve_ffprobe();
    auto run = platform::run_captured(ffprobe, { "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path });
    if (!run)
        return std::unexpected("Failed to run ffprobe: " + platform::os_error_text(run.error()));
    // A nonzero exit reports ffprobe's standard error text, decoded as UTF-8 without failing on
    // bad bytes.
    if (run->exit_code != 0)
        return std::unexpected("ffprobe failed: " + compress::decode_utf8_lossy(run->error));

    return read_probe_report(path, size_bytes, run->output);
}

Outcome<MediaProbeResult> read_probe_report(std::string const& path, std::uint64_t size_bytes, std::string const& output)
{
    nlohmann::json report;
    try {
        report = nlohmann::json::parse(output);
    } catch (nlohmann::json::exception const& error) {
        // Not only syntax errors: a number beyond the range of a double is
        // refused as out_of_range, and it is just as much unreadable output.
        return std::unexpected(std::string("Invalid ffprobe JSON: ") + error.what());
    }
    return condense_probe_report(path, size_bytes, report);
}

Outcome<MediaProbeResult> media_probe(std::string const& path)
{
    return probe_media_file(path);
}

nlohmann::ordered_json to_json(MediaProbeResult const& result)
{
    nlohmann::ordered_json json;
    json["path"] = result.path;
    json["formatName"] = optional_json(result.format_name);
    json["durationSeconds"] = float_json(result.duration_seconds);
    json["sizeBytes"] = result.size_bytes;
    json["width"] = optional_json(result.width);
    json["height"] = optional_json(result.height);
    json["frameRate"] = float_json(result.frame_rate);
    json["videoCodec"] = optional_json(result.video_codec);
    json["audioCodec"] = optional_json(result.audio_codec);
    json["videoBitrateBps"] = optional_json(result.video_bitrate_bps);
    json["audioBitrateBps"] = optional_json(result.audio_bitrate_bps);
    return json;
}

}

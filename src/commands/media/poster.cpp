#include "commands/media/poster.h"

#include "commands/media/media_commands.h"
#include "commands/media/paths.h"
#include "commands/media/tools.h"
#include "platform/os_error.h"
#include "platform/process.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace zorv::media {

namespace fs = std::filesystem;

std::string poster_seek_time(std::optional<double> duration_seconds)
{
    double duration = duration_seconds.value_or(0.0);
    if (duration <= 0.25)
        return "0";
    if (duration < 5.0) {
        // to_chars, unlike printf, never writes a decimal comma under a
        // locale that the desktop toolkit may have switched on.
        char text[64];
        auto written = std::to_chars(text, text + sizeof text, std::max(duration * 0.15, 0.1), std::chars_format::fixed, 3);
        return std::string(text, written.ptr);
    }
    // Five seconds and more, and a duration that is not a number.
    return "5";
}

Outcome<std::string> media_extract_poster(std::string const& input_path, std::string const& output_path)
{
    std::error_code error;
    if (!fs::is_regular_file(input_path, error))
        return std::unexpected("Input file not found: " + input_path);
    if (names_same_file(input_path, output_path))
        return std::unexpected(output_is_input_text);

    if (auto folder = parent_folder(output_path); folder && !folder->empty()) {
        fs::create_directories(*folder, error);
        if (error)
            return std::unexpected("Create poster dir failed: " + platform::os_error_text(error));
    }

    auto probe = probe_media_file(input_path);
    if (!probe)
        return std::unexpected(probe.error());

    // "-ss" before "-i" seeks in the input, which is fast on long masters.
    std::vector<std::string> arguments { "-hide_banner", "-loglevel", "error", "-y", "-ss", poster_seek_time(probe->duration_seconds),
        "-i", input_path, "-frames:v", "1", "-q:v", "3", "-vf", "scale=400:-2", output_path };
    // Output and error stay this process's own; input is the null device so
    // that ffmpeg cannot take keystrokes or command text meant for us.
    auto process = platform::Process::spawn(resolve_ffmpeg(), arguments,
        { .input = platform::Stdio::Null, .output = platform::Stdio::Inherit, .error = platform::Stdio::Inherit });
    if (!process)
        return std::unexpected("Failed to run ffmpeg for poster: " + platform::os_error_text(process.error()));
    auto exit_code = process->wait();
    if (!exit_code)
        return std::unexpected("Failed to run ffmpeg for poster: " + platform::os_error_text(exit_code.error()));
    if (*exit_code != 0)
        return std::unexpected("ffmpeg poster extraction failed");
    if (!fs::is_regular_file(output_path, error))
        return std::unexpected("Poster file was not created");
    return output_path;
}

}

/*
 * Picks the executable for ffmpeg and ffprobe anew each time one is started, and asks ffmpeg for
 * its version banner. resolve_media_tool reads the running executable's folder through
 * /proc/self/exe and hands it to resolve_media_tool_from, which applies the order of choices.
 */
#include "commands/media/tools.h"

#include "commands/media/media_commands.h"
#include "platform/unicode_text.h"
#include "ffmpeg/compress/utf8.h"
#include "platform/os_error.h"
#include "platform/process.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zorv::media {

namespace fs = std::filesystem;

std::string resolve_media_tool_from(char const* environment_variable, std::string const& base_name,
    std::optional<fs::path> const& executable_folder)
{
    // A value that is not valid UTF-8 is skipped as if unset, and the lookup moves on to the copy
    // beside the executable.
    if (char const* value = std::getenv(environment_variable); value && compress::is_valid_utf8(value)) {
        auto trimmed = platform::trim_unicode_whitespace(value);
        if (!trimmed.empty())
            return std::string(trimmed);
    }

    if (executable_folder) {
        auto copy = *executable_folder / "resources" / "ffmpeg" / (base_name + ".exe");
        // Existence only: whatever stands there is chosen, even a folder, and
        // a start failure then names it.
        std::error_code error;
        if (fs::exists(copy, error))
            return copy.string();
    }
    return base_name;
}

std::string resolve_media_tool(char const* environment_variable, std::string const& base_name)
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    std::optional<fs::path> folder;
    // When the link cannot be read, the folder stays empty and only the environment variable and
    // the bare name are tried.
    if (!error && executable.has_parent_path())
        folder = executable.parent_path();
    return resolve_media_tool_from(environment_variable, base_name, folder);
}

std::string resolve_ffmpeg()
{
    return resolve_media_tool("ZORV_FFMPEG_PATH", "ffmpeg");
}

std::string resolve_ffprobe()
{
    return resolve_media_tool("ZORV_FFPROBE_PATH", "ffprobe");
}

Outcome<std::string> media_ffmpeg_version()
{
    auto ffmpeg = resolve_ffmpeg();
    auto run = platform::run_captured(ffmpeg, { "-version" });
    if (!run)
        return std::unexpected("Failed to run ffmpeg at " + ffmpeg + ": " + platform::os_error_text(run.error()));
    if (run->exit_code != 0)
        return std::unexpected("ffmpeg exited with status " + std::to_string(run->exit_code));

    auto output = compress::decode_utf8_lossy(run->output);
    // A successful run that prints nothing still answers with a text: "ffmpeg".
    if (output.empty())
        output = "ffmpeg";
    std::string_view first_line = output;
    if (auto newline = first_line.find('\n'); newline != std::string_view::npos) {
        first_line = first_line.substr(0, newline);
        // With a CRLF line ending, a carriage return sits before the newline; it is dropped so
        // that the answer holds only the banner line.
        if (first_line.ends_with('\r'))
            first_line.remove_suffix(1);
    }
    return std::string(platform::trim_unicode_whitespace(first_line));
}

}

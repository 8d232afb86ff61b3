#include "commands/media/media_commands.h"

#include "platform/unicode_text.h"
#include "ffmpeg/compress/utf8.h"
#include "platform/os_error.h"
#include "platform/temp_dir.h"

#include <filesystem>

namespace zorv::media {

namespace {

namespace fs = std::filesystem;

// The job id names one file inside the encode folder, so anything that could
// lead elsewhere (a separator, a drive marker, "." or "..") is refused, and so
// is a NUL, which would cut the name short at the system call.
bool is_single_file_name(std::string_view id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Outcome<std::string> job_output_path(std::string const& job_id, std::string_view suffix)
{
    auto id = platform::trim_unicode_whitespace(job_id);
    if (!is_single_file_name(id))
        return std::unexpected("jobId is required");

    auto folder = platform::system_temp_dir() / "zorvupload-encode";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected("Failed to create encode dir: " + platform::os_error_text(error));
    auto path = folder / (std::string(id) + std::string(suffix));
    return compress::decode_utf8_lossy(path.string());
}

}

Outcome<std::string> media_encode_output_path(std::string const& job_id)
{
    return job_output_path(job_id, ".mp4");
}

Outcome<std::string> media_poster_output_path(std::string const& job_id)
{
    return job_output_path(job_id, "-poster.jpg");
}

}

#pragma once

#include "commands/media/outcome.h"
#include "platform/http_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The transfer commands: one byte range of a local file PUT to a presigned
// address, and an address fetched with GET and streamed into a local file.
// Each call builds its own HTTP client; failure texts never hold an address.
namespace zorv::media {

// Answers the ETag that the storage gave the part, without the surrounding
// double quotes. The whole range is read into memory before the request.
Outcome<std::string> media_put_file_range_to_presigned_url(std::string const& path, std::uint64_t offset,
    std::uint64_t length, std::string const& upload_url, std::optional<std::string> const& content_type);

// Both arguments are trimmed of white space. The stall bound is a parameter
// only so that tests need not wait the full 30 seconds.
Outcome<void> media_download_url_to_path(std::string const& url, std::string const& dest_path,
    std::chrono::milliseconds stall_bound = platform::default_download_stall_bound);

}

/*
 * Moves file bytes over HTTP. media_put_file_range_to_presigned_url reads one range through
 * read_file_range, sends it in a PUT and answers the ETag the server returns, without its quotes.
 * media_download_url_to_path streams a URL into a file and gives each failing step its own
 * message.
 */
#include "commands/media/transfer_commands.h"

#include "commands/media/file_commands.h"
#include "platform/http_status.h"
#include "platform/unicode_text.h"

#include <algorithm>

namespace zorv::media {

namespace {

// An ETag is usable when it holds only visible ASCII, spaces and tabs.
bool is_usable_header_text(std::string_view value)
{
    return std::ranges::all_of(value, [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return (byte >= 0x21 && byte <= 0x7E) || byte == ' ' || byte == '\t';
    });
}

std::string_view without_surrounding_quotes(std::string_view value)
{
    // Every leading and trailing quote is removed, not just one pair: ""abc"" becomes abc, and a
    // value made only of quotes becomes empty.
    while (!value.empty() && value.front() == '"')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return value;
}

}

Outcome<std::string> media_put_file_range_to_presigned_url(std::string const& path, std::uint64_t offset,
    std::uint64_t length, std::string const& upload_url, std::optional<std::string> const& content_type)
{
    if (length == 0)
        return std::unexpected("length must be greater than 0");
    // Both limits are checked before reading, so no buffer is allocated for a part that would be
    // refused.
    if (length > MAX_RANGE_READ_BYTES)
        return std::unexpected("length exceeds 64 MiB per part");

    auto range = read_file_range(path, offset, length);
    if (!range)
        return std::unexpected(std::move(range.error()));

    std::optional<std::string_view> sent_type;
    // A content type for which has_non_whitespace is false is left out of the request rather than
    // sent.
    if (content_type && platform::has_non_whitespace(*content_type))
        sent_type = *content_type;
    auto response = platform::http_put(upload_url, range->bytes(), sent_type);
    if (!response)
        return std::unexpected("S3 PUT failed: " + response.error());
    // Any status outside 200 to 299 fails, and the failure text carries the response body.
    if (response->status < 200 || response->status > 299)
        return std::unexpected("S3 PUT failed (" + platform::http_status_text(response->status) + "): " + response->body);

    auto const etag = response->header("ETag");
    if (!etag || !is_usable_header_text(*etag))
        return std::unexpected("S3 returned no ETag");
    auto const value = without_surrounding_quotes(*etag);
    // Example: a header that holds only "" strips to empty and counts as no ETag.
    if (value.empty())
        return std::unexpected("S3 returned no ETag");
    return std::string(value);
}

Outcome<void> media_download_url_to_path(std::string const& url, std::string const& dest_path,
    std::chrono::milliseconds stall_bound)
{
    auto const address = platform::trim_unicode_whitespace(url);
    auto const destination = platform::trim_unicode_whitespace(dest_path);
    // Both values are trimmed before this check, so text made only of spaces is refused here, and
    // the trimmed forms are what gets used.
    if (address.empty() || destination.empty())
        return std::unexpected("url and destination path are required");

    auto downloaded = platform::http_download_to_file(std::string(address), std::string(destination), stall_bound);
    if (downloaded)
        return {};
    auto const& failure = downloaded.error();
    switch (failure.step) {
    case platform::DownloadStep::Request:
        return std::unexpected("Download request failed: " + failure.error);
    case platform::DownloadStep::Status:
        return std::unexpected("Download failed with status " + platform::http_status_text(failure.status));
    case platform::DownloadStep::CreateFile:
        return std::unexpected("Create file failed: " + failure.error);
    case platform::DownloadStep::WriteFile:
        // A write failure leaves the switch for the final return, which also covers any step not
        // listed.
        break;
    }
    return std::unexpected("Write file failed: " + failure.error);
}

}

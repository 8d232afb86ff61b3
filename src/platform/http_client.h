#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A small HTTP client over libcurl for the transfer commands. Every call
// builds its own handle, so nothing is shared or reused between calls.
// Common to every request: HTTPS checked against the root certificates built
// into the executable, at most 10 redirects, "Accept: */*" and no other
// header beyond those named here and those HTTP itself needs. Failure texts
// never contain the request address: a presigned address is a secret.
namespace zorv::platform {

struct HttpHeader {
    std::string name;
    std::string value; // without the white space around it
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers; // of the final response, in arrival order
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// How much of a failed answer's body is kept; storage error documents are a
// few hundred bytes, and a peer must not make us hold an unbounded amount.
inline constexpr std::size_t max_kept_response_body = 1024 * 1024;

// Sends one PUT with the bytes as its body and an exact Content-Length. The
// Content-Type header is sent only when content_type is given. Answers the
// final response (its body only when the status is outside 200..299), or the
// client's description of why the request could not be built or sent.
std::expected<HttpResponse, std::string> http_put(std::string const& url, std::span<std::uint8_t const> body,
    std::optional<std::string_view> content_type);

enum class DownloadStep {
    Request,    // no usable response head arrived
    Status,     // the final status is outside 200..299
    CreateFile, // the destination could not be created
    WriteFile,  // reading the body or writing the file failed
};

struct DownloadFailure {
    DownloadStep step;
    std::string error; // empty for DownloadStep::Status
    long status = 0;   // set for DownloadStep::Status
};

inline constexpr std::chrono::milliseconds default_download_stall_bound { 30'000 };

// Fetches the address with GET and streams the body into the file at path in
// pieces of 8192 bytes. The file is created (or its content replaced) only
// once a 2xx response head has arrived. The stall bound limits the wait for
// the response head and every later wait for more body data.
std::expected<void, DownloadFailure> http_download_to_file(std::string const& url, std::string const& path,
    std::chrono::milliseconds stall_bound = default_download_stall_bound);

}

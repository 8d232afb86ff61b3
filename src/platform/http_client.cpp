#include "platform/http_client.h"

#include "platform/ca_bundle.h"
#include "platform/os_error.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace zorv::platform {

namespace {

constexpr long max_redirects = 10;
constexpr long download_piece_size = 8192;
// The largest upload buffer curl allows: the body is already in memory, and
// fewer, bigger socket writes measured fastest for a 64 MiB part.
constexpr long upload_buffer_size = 2 * 1024 * 1024;

void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim_header_space(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Removes every occurrence of the address (and of its query, which carries
// the signature) from a failure text, in case the client ever quotes it.
std::string without_address(std::string text, std::string const& url)
{
    auto erase_all = [&](std::string_view secret) {
        if (secret.size() < 8)
            return;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
            text.replace(at, secret.size(), "<address>");
    };
    erase_all(url);
    if (auto const query = url.find('?'); query != std::string::npos)
        erase_all(std::string_view(url).substr(query + 1));
    return text;
}

// A request address must be an absolute http or https URL; libcurl itself
// would guess a scheme for "example.com/x" and also speaks other protocols.
std::expected<void, std::string> check_address(std::string const& url)
{
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed)
        return std::unexpected("out of memory");
    if (auto const code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(std::string("invalid address: ") + curl_url_strerror(code));
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return std::unexpected("invalid address: no scheme");
    std::string const scheme_text(scheme);
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https")
        return std::unexpected("invalid address: the scheme is not http or https");
    return {};
}

// A header value may not hold control characters other than tab; anything
// else would let a caller smuggle in further header lines.
bool is_valid_header_value(std::string_view value)
{
    return std::ranges::none_of(value, [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// Collects the head of the response that curl is currently receiving. With
// redirects there are several heads; each status line starts a fresh one.
struct HeadCollector {
    long status = 0;
    std::vector<HttpHeader> headers;
    bool complete = false;

    // Answers true when this line ended a head.
    bool take_line(std::string_view line)
    {
        if (line.starts_with("HTTP/")) {
            status = 0;
            headers.clear();
            complete = false;
            if (auto const space = line.find(' '); space != std::string_view::npos) {
                auto const code = line.substr(space + 1, 3);
                if (code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }))
                    status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
            }
            return false;
        }
        if (trim_header_space(line).empty()) {
            // An interim 1xx head is followed by the real one.
            complete = status >= 200;
            return complete;
        }
        auto const colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        headers.push_back({ std::string(trim_header_space(line.substr(0, colon))),
            std::string(trim_header_space(line.substr(colon + 1))) });
        return false;
    }

    bool is_success() const { return status >= 200 && status <= 299; }
};

std::string curl_failure_text(CURLcode code, char const* error_buffer, std::string const& url)
{
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    return without_address(std::move(text), url);
}

// The settings every request of this client shares.
void apply_common_options(CURL* handle, curl_slist* headers, char* error_buffer)
{
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);

    // Only the built-in roots: the blob replaces the default bundle file, and
    // the certificate folder of the system is switched off as well.
    auto const bundle = embedded_ca_bundle();
    curl_blob blob { const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY };
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

// ----- PUT -----

struct PutState {
    std::span<std::uint8_t const> body;
    std::size_t position = 0;
    HeadCollector head;
    std::string response_body;
};

std::size_t put_read(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& state = *static_cast<PutState*>(user);
    auto const wanted = size * count;
    auto const left = state.body.size() - state.position;
    auto const length = std::min(wanted, left);
    std::memcpy(buffer, state.body.data() + state.position, length);
    state.position += length;
    return length;
}

// A redirect that keeps the method (307, 308) sends the body again from the
// start; curl rewinds it through this callback.
int put_seek(void* user, curl_off_t offset, int origin)
{
    auto& state = *static_cast<PutState*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > state.body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    state.position = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

std::size_t put_header(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& state = *static_cast<PutState*>(user);
    if (state.head.take_line({ buffer, size * count }))
        state.response_body.clear();
    return size * count;
}

std::size_t put_write(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& state = *static_cast<PutState*>(user);
    auto const length = size * count;
    // The body of a successful answer is of no use, and of a failed one only
    // a bounded amount is kept.
    if (!state.head.is_success() && state.response_body.size() < max_kept_response_body)
        state.response_body.append(buffer, std::min(length, max_kept_response_body - state.response_body.size()));
    return length;
}

// ----- download -----

using Clock = std::chrono::steady_clock;

struct DownloadState {
    std::string const* path = nullptr;
    std::chrono::milliseconds stall_bound {};
    HeadCollector head;
    int fd = -1;
    std::optional<DownloadFailure> failure;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_received = 0;
    bool stalled = false;

    ~DownloadState()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::size_t download_header(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& state = *static_cast<DownloadState*>(user);
    state.last_activity = Clock::now();
    if (!state.head.take_line({ buffer, size * count }))
        return size * count;
    auto const status = state.head.status;
    if (status >= 300 && status <= 399)
        return size * count; // curl follows it, or reports it as the final answer
    if (!state.head.is_success()) {
        state.failure = DownloadFailure { DownloadStep::Status, {}, status };
        return 0; // the body of a refusal is not needed
    }
    state.fd = ::open(state.path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (state.fd < 0) {
        state.failure = DownloadFailure { DownloadStep::CreateFile, os_error_text(errno) };
        return 0;
    }
    return size * count;
}

std::size_t download_write(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& state = *static_cast<DownloadState*>(user);
    auto const length = size * count;
    state.last_activity = Clock::now();
    if (state.fd < 0)
        return length; // the body of a redirect
    // Each piece goes to the file before the next is read, so a transfer that
    // breaks off leaves everything received so far in the file.
    std::size_t written = 0;
    while (written < length) {
        auto const result = ::write(state.fd, buffer + written, length - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            state.failure = DownloadFailure { DownloadStep::WriteFile, os_error_text(errno) };
            return 0;
        }
        written += static_cast<std::size_t>(result);
    }
    return length;
}

int download_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& state = *static_cast<DownloadState*>(user);
    auto const now = Clock::now();
    if (received != state.last_received) {
        state.last_received = received;
        state.last_activity = now;
        return 0;
    }
    if (now - state.last_activity > state.stall_bound) {
        state.stalled = true;
        return 1;
    }
    return 0;
}

std::string stall_text(std::chrono::milliseconds bound)
{
    auto const seconds = std::chrono::duration<double>(bound).count();
    char text[96];
    std::snprintf(text, sizeof text, "operation timed out: no data received for %g seconds", seconds);
    return text;
}

}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const
{
    for (auto const& header : headers) {
        if (equals_ignoring_case(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

std::expected<HttpResponse, std::string> http_put(std::string const& url, std::span<std::uint8_t const> body,
    std::optional<std::string_view> content_type)
{
    if (auto checked = check_address(url); !checked)
        return std::unexpected(std::move(checked.error()));
    if (content_type && !is_valid_header_value(*content_type))
        return std::unexpected("invalid Content-Type header value");

    initialise_curl_once();
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return std::unexpected("could not create an HTTP client");

    // "Expect:" with no value keeps curl from asking for 100-continue, and
    // curl adds no Content-Type to an upload on its own.
    curl_slist* raw_headers = curl_slist_append(nullptr, "Accept: */*");
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    if (content_type)
        raw_headers = curl_slist_append(raw_headers, ("Content-Type: " + std::string(*content_type)).c_str());
    HeaderList headers(raw_headers);
    if (!headers)
        return std::unexpected("out of memory");

    char error_buffer[CURL_ERROR_SIZE] = {};
    PutState state;
    state.body = body;
    auto* easy = handle.get();
    apply_common_options(easy, headers.get(), error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_size);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, put_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &state);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, put_seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &state);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, put_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, put_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);

    auto const code = curl_easy_perform(easy);
    // Once a final head has arrived the storage has answered; a body that
    // then breaks off only shortens the failure text.
    bool const answered = state.head.complete && !(state.head.status >= 300 && state.head.status <= 399);
    if (code != CURLE_OK && !answered)
        return std::unexpected(curl_failure_text(code, error_buffer, url));

    HttpResponse response;
    response.status = state.head.status;
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
    }
    response.headers = std::move(state.head.headers);
    if (!(response.status >= 200 && response.status <= 299))
        response.body = std::move(state.response_body);
    return response;
}

std::expected<void, DownloadFailure> http_download_to_file(std::string const& url, std::string const& path,
    std::chrono::milliseconds stall_bound)
{
    if (auto checked = check_address(url); !checked)
        return std::unexpected(DownloadFailure { DownloadStep::Request, std::move(checked.error()) });

    initialise_curl_once();
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return std::unexpected(DownloadFailure { DownloadStep::Request, "could not create an HTTP client" });
    HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
    if (!headers)
        return std::unexpected(DownloadFailure { DownloadStep::Request, "out of memory" });

    char error_buffer[CURL_ERROR_SIZE] = {};
    DownloadState state;
    state.path = &path;
    state.stall_bound = stall_bound;
    auto* easy = handle.get();
    apply_common_options(easy, headers.get(), error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, download_piece_size);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stall_bound.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, download_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, download_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    // The stall bound is kept by hand: curl calls this at least about once a
    // second even while nothing arrives, and the bound restarts with every
    // byte, so long downloads succeed while data keeps coming.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, download_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);

    state.last_activity = Clock::now();
    auto const code = curl_easy_perform(easy);
    if (state.failure)
        return std::unexpected(std::move(*state.failure));

    bool const file_open = state.fd >= 0;
    if (code != CURLE_OK) {
        auto text = state.stalled ? stall_text(stall_bound) : curl_failure_text(code, error_buffer, url);
        return std::unexpected(DownloadFailure { file_open ? DownloadStep::WriteFile : DownloadStep::Request, std::move(text) });
    }
    if (!file_open) {
        // The final answer was a redirect that was not followed.
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return std::unexpected(DownloadFailure { DownloadStep::Status, {}, status });
    }
    auto const fd = state.fd;
    state.fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return std::unexpected(DownloadFailure { DownloadStep::WriteFile, os_error_text(errno) });
    return {};
}

}

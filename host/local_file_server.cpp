#include "local_file_server.h"

#include "asset_table.h"
#include "byte_range.h"
#include "content_type.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace zorv::host {

namespace {

// If the buffered bytes pass this (16 KiB) and still hold no blank line ending a head, the
// connection is dropped instead of the buffer growing further.
constexpr std::size_t max_head_size = 16 * 1024;
// Bodies are read and sent in 256 KiB pieces, so memory per connection stays bounded whatever the
// file size.
constexpr std::size_t chunk_size = 256 * 1024;
// An idle keep-alive connection or a stalled reader is dropped after this.
constexpr int socket_timeout_seconds = 60;

// Returns 32 lowercase hex digits from 16 bytes of getrandom, retrying short reads and EINTR. Any
// other failure yields an empty string, which start() treats as an error while errno is still set.
std::string random_token()
{
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        auto const got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        filled += static_cast<std::size_t>(got);
    }
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// Loops until every byte is written, since send may write only part of the data. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE.
bool send_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        auto const sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// ASCII case-insensitive equality for header names and the Connection value; the lengths must
// match first.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Strips spaces and tabs at both ends, plus a trailing carriage return, from header names and
// values.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A token comparison whose time does not depend on where the texts differ.
bool same_token(std::string_view given, std::string_view expected)
{
    // Only the length shows in the timing: for equal lengths every byte is scanned, and each
    // byte's XOR is ORed into difference.
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// Holds views into the head string given to parse_head, so it must not outlive that string. Of all
// the headers, only Range and Connection are kept.
struct Request {
    std::string_view method;
    std::string_view target;
    std::string_view version;
    std::optional<std::string_view> range;
    std::optional<std::string_view> connection;
};

// The request line is split as METHOD SP TARGET SP VERSION, with the version being everything
// after the second space, and a line with fewer than two spaces is refused. Header lines without a
// colon are skipped, and a repeated Range or Connection header keeps its last value.
std::optional<Request> parse_head(std::string_view head)
{
    Request request;
    auto line_end = head.find("\r\n");
    auto const line = head.substr(0, line_end);
    auto const first_space = line.find(' ');
    auto const second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return std::nullopt;
    request.method = line.substr(0, first_space);
    request.target = line.substr(first_space + 1, second_space - first_space - 1);
    request.version = line.substr(second_space + 1);
    while (line_end != std::string_view::npos) {
        // start skips the CRLF. The last header runs to the end of head because serve_connection
        // has already cut off the blank line.
        auto const start = line_end + 2;
        line_end = head.find("\r\n", start);
        auto const header = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        auto const colon = header.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto const name = trim(header.substr(0, colon));
        auto const value = trim(header.substr(colon + 1));
        if (equals_ignoring_case(name, "range"))
            request.range = value;
        else if (equals_ignoring_case(name, "connection"))
            request.connection = value;
    }
    return request;
}

// Closes the descriptor on every return from serve_request, including early failure replies.
struct FileHandle {
    int fd = -1;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}

// Keeps unreserved ASCII characters and writes every other byte as %XX in uppercase hex. A slash
// is encoded too, so a whole absolute path stays one segment: "/tmp/a b" becomes "%2Ftmp%2Fa%20b".
std::string percent_encode_segment(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

LocalFileServer::LocalFileServer(FileScope scope, std::string allowed_origin)
    : m_scope(std::move(scope))
    , m_allowed_origin(std::move(allowed_origin))
{
}

// Returns the server only after every setup step has succeeded. On an early error the partly built
// server is destroyed, and its destructor closes whichever descriptors were already opened.
std::expected<std::unique_ptr<LocalFileServer>, std::string> LocalFileServer::start(FileScope scope, std::string allowed_origin)
{
    std::unique_ptr<LocalFileServer> server(new LocalFileServer(std::move(scope), std::move(allowed_origin)));
    server->m_token = random_token();
    if (server->m_token.empty())
        return std::unexpected(std::string("no random token: ") + std::strerror(errno));

    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(std::string("socket: ") + std::strerror(errno));
    server->m_listen_fd = fd;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname below reads back the one it chose.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 64) < 0)
        return std::unexpected(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return std::unexpected(std::string("getsockname: ") + std::strerror(errno));
    server->m_port = ntohs(address.sin_port);

    // The pipe only wakes accept_loop: the destructor writes one byte to it, and poll then reports
    // the read end.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0)
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    server->m_wake_read = pipe_fds[0];
    server->m_wake_write = pipe_fds[1];

    // The thread holds a raw pointer; the destructor joins it before the object goes away.
    server->m_accept_thread = std::thread([raw = server.get()] { raw->accept_loop(); });
    return server;
}

// The order matters. m_stopping is set and the sockets are shut down under the lock, so no new
// client gets registered. The wake byte then ends accept_loop, which is joined. Only after that
// does the destructor wait until every connection thread has removed its socket, so no thread
// touches members once they are destroyed.
LocalFileServer::~LocalFileServer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Unblocks connection threads waiting in recv() or send().
        for (int fd : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (m_wake_write >= 0) {
        char const byte = 0;
        [[maybe_unused]] auto const ignored = ::write(m_wake_write, &byte, 1);
    }
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    {
        std::unique_lock lock(m_mutex);
        m_connections_done.wait(lock, [this] { return m_connections.empty(); });
    }
    for (int fd : { m_listen_fd, m_wake_read, m_wake_write }) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::string LocalFileServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string LocalFileServer::base_address() const
{
    // The trailing slash lets the caller append an encoded path directly, as address_for does.
    return origin() + "/" + m_token + "/";
}

std::string LocalFileServer::address_for(std::string_view path) const
{
    return base_address() + percent_encode_segment(path);
}

// Blocks in poll on both the listening socket and the wake pipe. Any event on the pipe, including
// an error, ends the loop, while a failed accept is simply skipped.
void LocalFileServer::accept_loop()
{
    for (;;) {
        pollfd fds[2] = { { m_listen_fd, POLLIN, 0 }, { m_wake_read, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int const client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Receive and send timeouts make a blocked recv or send fail after 60 seconds, so its
        // thread ends.
        timeval timeout { socket_timeout_seconds, 0 };
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        {
            std::lock_guard lock(m_mutex);
            // This is checked under the same lock the destructor takes, so a client accepted
            // during shutdown is closed rather than added after the destructor's shutdown pass.
            if (m_stopping) {
                ::close(client);
                return;
            }
            m_connections.insert(client);
        }
        // One thread per connection: the media player keeps one or two open,
        // and each may block on a slow reader without holding up the others.
        std::thread([this, client] {
            // When serving ends, the thread removes and closes its own socket under the lock and
            // then wakes the destructor, which waits for the set to become empty.
            serve_connection(client);
            std::lock_guard lock(m_mutex);
            m_connections.erase(client);
            ::close(client);
            m_connections_done.notify_all();
        }).detach();
    }
}

// Reads until a blank line ends a head, then serves that request. Any bytes after the blank line
// stay in buffer as the start of the next head.
void LocalFileServer::serve_connection(int fd)
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        auto head_end = buffer.find("\r\n\r\n");
        while (head_end == std::string::npos) {
            // The connection ends on an oversized unfinished head, a closed peer, an error or a
            // timeout.
            if (buffer.size() > max_head_size)
                return;
            auto const got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(got));
            head_end = buffer.find("\r\n\r\n");
        }
        std::string const head = buffer.substr(0, head_end);
        // Drops the head together with its 4-byte blank line.
        buffer.erase(0, head_end + 4);
        bool keep_alive = false;
        // Stops after a malformed head, a failed or cut-short send, or a request that asked for no
        // keep-alive.
        if (!serve_request(fd, head, keep_alive) || !keep_alive)
            return;
    }
}

// Returns false when the connection must close: a malformed head, a failed send, or a body cut
// short. keep_alive is set only after the head parses, so a 400 leaves it false.
bool LocalFileServer::serve_request(int fd, std::string_view head, bool& keep_alive)
{
    auto const request = parse_head(head);
    if (!request) {
        std::string const response = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, response.data(), response.size());
        return false;
    }
    // Keep-alive applies only to HTTP/1.1 without "Connection: close"; any other version closes.
    keep_alive = request->version == "HTTP/1.1"
        && !(request->connection && equals_ignoring_case(*request->connection, "close"));

    // These headers go on every reply after a successful parse, including a Connection header that
    // matches keep_alive.
    std::string common = "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (!m_allowed_origin.empty())
        common += "Access-Control-Allow-Origin: " + m_allowed_origin + "\r\n";
    common += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";

    // Sends an empty-bodied status reply and returns the send result. After a 403 or 404 a
    // keep-alive connection therefore stays open.
    auto const fail = [&](std::string_view status) {
        std::string const response = "HTTP/1.1 " + std::string(status) + "\r\n" + common + "Content-Length: 0\r\n\r\n";
        return send_all(fd, response.data(), response.size());
    };

    bool const is_head = request->method == "HEAD";
    if (request->method != "GET" && !is_head)
        return fail("405 Method Not Allowed");

    // "/TOKEN/ENCODED-PATH", query ignored.
    auto target = request->target.substr(0, request->target.find('?'));
    // The target must be "/" + token + "/" + encoded path; with the 32-digit token the path starts
    // at index 34. The size check keeps target[m_token.size() + 1] in range.
    if (target.size() < m_token.size() + 2 || target[0] != '/' || target[m_token.size() + 1] != '/'
        || !same_token(target.substr(1, m_token.size()), m_token))
        return fail("403 Forbidden");
    std::string const path = percent_decode(target.substr(m_token.size() + 2));

    // A path that resolve does not accept is refused with 403 before anything is opened.
    auto const canonical = m_scope.resolve(path);
    if (!canonical)
        return fail("403 Forbidden");

    FileHandle file;
    // O_NOFOLLOW refuses a symlink as the final path component.
    file.fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0)
        return fail("404 Not Found");
    // The path may have been swapped between the check and the open; judge
    // the file that is actually open.
    std::error_code error;
    auto const opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.fd), error);
    if (error || !m_scope.contains_canonical(opened))
        return fail("403 Forbidden");
    struct stat info {};
    // Only regular files are served; directories and other kinds answer 404.
    if (::fstat(file.fd, &info) < 0 || !S_ISREG(info.st_mode))
        return fail("404 Not Found");
    auto const size = static_cast<std::uint64_t>(info.st_size);

    // Decides between the whole file, a single range, or 416.
    auto const range = answer_range(request->range, size);
    std::string response;
    std::uint64_t first = 0;
    std::uint64_t length = size;
    switch (range.kind) {
    case RangeAnswer::Kind::Unsatisfiable:
        // The 416 reply names the full size in Content-Range, so the reader can retry with a valid
        // range.
        response = "HTTP/1.1 416 Range Not Satisfiable\r\n" + common + "Content-Range: bytes */" + std::to_string(size)
            + "\r\nContent-Length: 0\r\n\r\n";
        return send_all(fd, response.data(), response.size());
    case RangeAnswer::Kind::Partial:
        first = range.first;
        length = range.length();
        // Content-Range carries first-last/size as answer_range gave them, for example "bytes
        // 0-99/1000".
        response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(range.first) + "-"
            + std::to_string(range.last) + "/" + std::to_string(size) + "\r\n";
        break;
    case RangeAnswer::Kind::Whole:
        response = "HTTP/1.1 200 OK\r\n";
        break;
    }
    response += common;
    // Content-Length is the body's length (the range length for a 206). HEAD gets the same headers
    // and returns before any body.
    response += "Accept-Ranges: bytes\r\nContent-Type: " + std::string(content_type_for(canonical->native()))
        + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    if (!send_all(fd, response.data(), response.size()))
        return false;
    if (is_head)
        return true;

    std::vector<char> chunk(chunk_size);
    std::uint64_t offset = first;
    std::uint64_t remaining = length;
    while (remaining > 0) {
        // Reads at most one chunk at an explicit offset, so no shared file position is involved.
        auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
        auto const got = ::pread(file.fd, chunk.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A file that shrank under us cannot honour the promised length; the
        // connection is closed so the reader sees a short body, not garbage.
        if (got <= 0)
            return false;
        if (!send_all(fd, chunk.data(), static_cast<std::size_t>(got)))
            return false;
        offset += static_cast<std::uint64_t>(got);
        remaining -= static_cast<std::uint64_t>(got);
    }
    return true;
}

}

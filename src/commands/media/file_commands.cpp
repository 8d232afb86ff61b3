#include "commands/media/file_commands.h"

#include "platform/os_error.h"
#include "platform/unicode_text.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorv::media {

namespace {

// Closes the descriptor on every path out of a function, failures included.
class OpenFile {
public:
    explicit OpenFile(int fd)
        : m_fd(fd)
    {
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(OpenFile const&) = delete;
    OpenFile& operator=(OpenFile const&) = delete;

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }

    // Closes now and answers the errno of a failed close, 0 on success; the
    // descriptor is released either way, as close() always does.
    int close()
    {
        auto const result = ::close(m_fd);
        m_fd = -1;
        return result != 0 && errno != EINTR ? errno : 0;
    }

private:
    int m_fd;
};

std::unexpected<std::string> failure(std::string_view prefix, int error_code)
{
    return std::unexpected(std::string(prefix) + platform::os_error_text(error_code));
}

// Fills the whole buffer; a read that the system reports as interrupted is
// repeated. Answers the errno of a failed read, or 0 when the file ended first.
enum class FillResult {
    Full,
    EndOfFile,
    Error,
};

FillResult fill(int fd, std::uint8_t* buffer, std::size_t length, int& error_code)
{
    std::size_t filled = 0;
    while (filled < length) {
        // A single read() moves at most about 2 GiB on Linux; asking for less
        // keeps large ranges portable.
        auto const chunk = std::min<std::size_t>(length - filled, 1u << 30);
        auto const result = ::read(fd, buffer + filled, chunk);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            error_code = errno;
            return FillResult::Error;
        }
        if (result == 0)
            return FillResult::EndOfFile;
        filled += static_cast<std::size_t>(result);
    }
    return FillResult::Full;
}

std::expected<void, int> write_all(int fd, std::uint8_t const* data, std::size_t length)
{
    while (length > 0) {
        auto const result = ::write(fd, data, length);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        data += result;
        length -= static_cast<std::size_t>(result);
    }
    return {};
}

std::expected<void, int> copy_contents(int source, int destination)
{
    // The kernel copies without passing the bytes through this process (and
    // may share extents on file systems that can); when it cannot copy
    // between these two files at all, a plain read/write loop does.
    bool kernel_copy = true;
    while (kernel_copy) {
        auto const result = ::copy_file_range(source, nullptr, destination, nullptr, 1u << 30, 0);
        if (result == 0)
            return {};
        if (result > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
            kernel_copy = false;
        else
            return std::unexpected(errno);
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        auto const result = ::read(source, buffer.data(), buffer.size());
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (result == 0)
            return {};
        if (auto written = write_all(destination, buffer.data(), static_cast<std::size_t>(result)); !written)
            return written;
    }
}

std::expected<void, int> copy_whole_file(std::string const& source_path, std::string const& dest_path)
{
    OpenFile source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.is_open())
        return std::unexpected(errno);
    struct stat source_info {};
    if (::fstat(source.get(), &source_info) != 0)
        return std::unexpected(errno);
    if (S_ISDIR(source_info.st_mode))
        return std::unexpected(EISDIR);
    // A device or pipe is not a file that can be copied whole.
    if (!S_ISREG(source_info.st_mode))
        return std::unexpected(EINVAL);

    // The destination is opened without truncation first: when it is the
    // source itself (the same path, a hard link or a symbolic link to it),
    // truncating would destroy the very bytes that were to be copied, and
    // the file already holds what the copy would write.
    OpenFile destination(::open(dest_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, source_info.st_mode & 0777));
    if (!destination.is_open())
        return std::unexpected(errno);
    struct stat dest_info {};
    if (::fstat(destination.get(), &dest_info) != 0)
        return std::unexpected(errno);
    if (dest_info.st_dev == source_info.st_dev && dest_info.st_ino == source_info.st_ino)
        return {};
    if (::ftruncate(destination.get(), 0) != 0)
        return std::unexpected(errno);

    if (auto copied = copy_contents(source.get(), destination.get()); !copied)
        return copied;
    if (::fchmod(destination.get(), source_info.st_mode & 07777) != 0)
        return std::unexpected(errno);
    // Some file systems report a failed write-back only when the file is closed.
    if (auto const error_code = destination.close(); error_code != 0)
        return std::unexpected(error_code);
    return {};
}

}

Outcome<std::uint64_t> media_file_size_bytes(std::string const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return failure("Stat failed: ", errno);
    return static_cast<std::uint64_t>(info.st_size);
}

Outcome<void> media_copy_file(std::string const& source_path, std::string const& dest_path)
{
    auto const source = platform::trim_unicode_whitespace(source_path);
    auto const dest = platform::trim_unicode_whitespace(dest_path);
    if (source.empty() || dest.empty())
        return std::unexpected("source and destination paths are required");
    if (auto copied = copy_whole_file(std::string(source), std::string(dest)); !copied)
        return failure("Copy failed: ", copied.error());
    return {};
}

Outcome<ByteBuffer> read_file_range(std::string const& path, std::uint64_t offset, std::uint64_t length)
{
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open())
        return failure("Open failed: ", errno);
    if (offset != 0) {
        // An offset beyond what off_t holds cannot name a position in any file.
        if (offset > static_cast<std::uint64_t>(LLONG_MAX))
            return failure("Seek failed: ", EINVAL);
        if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return failure("Seek failed: ", errno);
    }
    ByteBuffer buffer(static_cast<std::size_t>(length));
    int error_code = 0;
    switch (fill(file.get(), buffer.data(), buffer.size(), error_code)) {
    case FillResult::Full:
        return buffer;
    case FillResult::EndOfFile:
        return std::unexpected("Read failed: failed to fill whole buffer");
    case FillResult::Error:
        break;
    }
    return failure("Read failed: ", error_code);
}

Outcome<ByteBuffer> media_read_file_range(std::string const& path, std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return std::unexpected("length must be greater than 0");
    if (length > MAX_RANGE_READ_BYTES)
        return std::unexpected("length exceeds 64 MiB per read");
    return read_file_range(path, offset, length);
}

Outcome<std::string> media_read_file_as_data_url(std::string const& path, std::optional<std::string> const& mime_type)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return failure("Stat failed: ", errno);
    if (info.st_size == 0)
        return std::unexpected("File is empty");
    if (static_cast<std::uint64_t>(info.st_size) > MAX_INLINE_PREVIEW_BYTES)
        return std::unexpected("File too large for inline preview");

    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open())
        return failure("Read failed: ", errno);
    // The bytes encoded are those read now, however the file changed since
    // its size was checked.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        auto const result = ::read(file.get(), chunk, sizeof chunk);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return failure("Read failed: ", errno);
        }
        if (result == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + result);
    }

    std::string_view const mime = mime_type && platform::has_non_whitespace(*mime_type) ? std::string_view(*mime_type) : DEFAULT_PREVIEW_MIME;
    return "data:" + std::string(mime) + ";base64," + base64_encode(bytes);
}

std::string base64_encode(std::span<std::uint8_t const> bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t const group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    if (auto const rest = bytes.size() - i; rest > 0) {
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2)
            group |= bytes[i + 1] << 8;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

}

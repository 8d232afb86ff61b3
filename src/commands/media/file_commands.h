#pragma once

#include "commands/media/outcome.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The file access commands: a file's size, a whole-file copy, a byte range,
// and a small image as a data URL. Paths are absolute local paths; nothing is
// kept between calls and no folder is ever created.
namespace zorv::media {

// The largest byte range one read or one PUT accepts; exactly this is allowed.
inline constexpr std::uint64_t MAX_RANGE_READ_BYTES = 67108864;
// The largest file that is inlined as a data URL; exactly this is allowed.
inline constexpr std::uint64_t MAX_INLINE_PREVIEW_BYTES = 5242880;
inline constexpr std::string_view DEFAULT_PREVIEW_MIME = "image/jpeg";

// A byte range read from a file. It is not zero-filled first (a 64 MiB range
// is overwritten by the read anyway), and the bridge renders it straight to
// JSON text rather than through a JSON node per byte. Large buffers sit on
// huge pages where the system offers them: filling 64 MiB of fresh memory
// page by page costs more than reading the bytes themselves.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit ByteBuffer(std::size_t size);
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(ByteBuffer const&) = delete;
    ByteBuffer& operator=(ByteBuffer const&) = delete;

    std::uint8_t* data() { return m_data; }
    std::uint8_t const* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::span<std::uint8_t const> bytes() const { return { m_data, m_size }; }

private:
    void release();

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    void* m_mapping = nullptr; // set when the bytes live in a mapping of their own
    std::size_t m_mapping_size = 0;
};

// The size the file system reports for the path, following symbolic links.
Outcome<std::uint64_t> media_file_size_bytes(std::string const& path);

// Copies the whole source file over the destination. Both paths are trimmed
// of white space first.
Outcome<void> media_copy_file(std::string const& source_path, std::string const& dest_path);

// Exactly "length" bytes from "offset"; the length is checked before the
// file is touched.
Outcome<ByteBuffer> media_read_file_range(std::string const& path, std::uint64_t offset, std::uint64_t length);

// The reading routine shared with the PUT of a byte range: opens, seeks,
// fills the whole buffer (a range past the end of the file is a failure, not
// a short read) and closes. The caller has checked the length.
Outcome<ByteBuffer> read_file_range(std::string const& path, std::uint64_t offset, std::uint64_t length);

// "data:{mime};base64,{data}" of the whole file, for an image element.
Outcome<std::string> media_read_file_as_data_url(std::string const& path, std::optional<std::string> const& mime_type);

// Base64 with the standard alphabet and "=" padding, without line breaks.
std::string base64_encode(std::span<std::uint8_t const> bytes);

}

#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

namespace zorv::compress {

// Reads text lines from a pipe through an 8 KiB buffer. A line ends at a line
// feed, and a carriage return right before it is dropped; the text after the
// last line feed is a line of its own. A line that is not valid UTF-8 is a
// read failure, like a failed read.
class LineReader {
public:
    explicit LineReader(int fd)
        : m_fd(fd)
    {
    }

    // The next line, or no value at the end of the stream; the failure is
    // the error's text.
    std::expected<std::optional<std::string>, std::string> next_line();

private:
    int m_fd;
    std::array<char, 8192> m_buffer {};
    size_t m_start = 0;
    size_t m_end = 0;
    bool m_at_end = false;
};

}

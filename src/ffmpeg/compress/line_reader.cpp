/*
 * Implements LineReader's one method. It calls read() only when every buffered byte has been used,
 * then splits the buffer on line feeds. m_start carries across calls, so each call resumes right
 * after the last line feed it consumed. Once read answers zero, m_at_end stops any later read.
 */
#include "ffmpeg/compress/line_reader.h"

#include "ffmpeg/compress/utf8.h"
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace zorv::compress {

std::expected<std::optional<std::string>, std::string> LineReader::next_line()
{
    std::string line;
    bool have_bytes = false;
    for (;;) {
        if (m_start == m_end) {
            if (m_at_end)
                break;
            // On EINTR the same read is retried; any other error ends the call with the OS text.
            ssize_t count = read(m_fd, m_buffer.data(), m_buffer.size());
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(platform::os_error_text(errno));
            }
            if (count == 0) {
                m_at_end = true;
                break;
            }
            m_start = 0;
            m_end = static_cast<size_t>(count);
        }
        char const* begin = m_buffer.data() + m_start;
        auto const* newline = static_cast<char const*>(std::memchr(begin, '\n', m_end - m_start));
        // Stays false if the stream ends right after a line feed. So "a\n" gives "a" and then no
        // value, not an extra empty line.
        have_bytes = true;
        if (!newline) {
            line.append(begin, m_end - m_start);
            m_start = m_end;
            continue;
        }
        line.append(begin, static_cast<size_t>(newline - begin));
        // The +1 skips the line feed itself.
        m_start += static_cast<size_t>(newline - begin) + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!is_valid_utf8(line))
            return std::unexpected("stream did not contain valid UTF-8");
        return line;
    }
    // A carriage return belongs to a line break only when a line feed follows.
    if (!have_bytes)
        return std::optional<std::string> {};
    if (!is_valid_utf8(line))
        return std::unexpected("stream did not contain valid UTF-8");
    return line;
}

}

#include "line_output.h"

#include <cerrno>

#include <unistd.h>

namespace zorv::cli {

void LineOutput::write_line(std::initializer_list<std::string_view> parts)
{
    std::lock_guard lock(m_mutex);
    for (auto const part : parts)
        write_all(part);
    write_all("\n");
}

void LineOutput::write_all(std::string_view text)
{
    // Once the reader has gone away nothing more can be delivered; the calls
    // still running are left to finish so that the tool ends normally.
    while (!text.empty() && !m_broken) {
        auto const written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_broken = true;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}

#pragma once

#include <mutex>
#include <string_view>

namespace zorv::cli {

// Writes whole lines to standard output. Answers and events come from many
// threads at once; the mutex keeps each line in one piece. A line is written
// in parts (a large answer is not copied into one string first), and the
// parts of one line are written while the mutex is held.
class LineOutput {
public:
    void write_line(std::initializer_list<std::string_view> parts);

private:
    void write_all(std::string_view text);

    std::mutex m_mutex;
    bool m_broken = false;
};

}

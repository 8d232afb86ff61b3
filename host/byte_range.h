#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv::host {

// How a GET for a file of a known size is answered, given its Range header.
struct RangeAnswer {
    enum class Kind {
        Whole,         // 200 with the whole file: no Range, or one we ignore
        Partial,       // 206 with bytes first..last (inclusive)
        Unsatisfiable, // 416
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t length() const { return last - first + 1; }
};

// Understands one range of the "bytes=" unit: "a-b", "a-" and the suffix
// "-n". A header in any other form, with several ranges, or with a range
// whose end lies before its start is ignored, as HTTP allows, and the whole
// file is sent. A range that starts at or past the end of the file (or an
// empty suffix) cannot be satisfied.
RangeAnswer answer_range(std::optional<std::string_view> header, std::uint64_t file_size);

}

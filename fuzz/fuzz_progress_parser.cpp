// Random "-progress" output of ffmpeg through the line reader (over a real
// file descriptor, 8 KiB at a time) and the progress tracker, on a simulated
// clock. Checked against the rules of a compression run: lines split at line
// feeds with one carriage return dropped, the first line that is not UTF-8
// ends the reading, out_time_us read as an unsigned decimal, a percent at
// most every 400 ms (the first line at once), never NaN, never below the one
// before and never outside 0 to 99, and nothing after "progress=end".

#include "fuzz_input.h"

#include "ffmpeg/compress/line_reader.h"
#include "ffmpeg/compress/progress_tracker.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using zorv::compress::ProgressTracker;
using zorv::fuzz::fail;
using zorv::fuzz::FuzzInput;

// Durations a run can see (at least 0.1 s) and some it never should, which
// must not break the tracker either.
constexpr std::array<double, 12> durations { 0.1, 1.0, 2.5, 60.0, 7200.0, 1e-3, 0.0, -5.0,
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e308,
    std::numeric_limits<double>::denorm_min() };

// Well-formed UTF-8 after the Unicode standard's table of byte sequences,
// written apart from the reader's own check.
bool is_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto const b = static_cast<unsigned char>(text[i]);
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (b <= 0x7F) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b == 0xE0)
            length = 3, low = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
            length = 3;
        else if (b == 0xED)
            length = 3, high = 0x9F;
        else if (b == 0xF0)
            length = 4, low = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            length = 4;
        else if (b == 0xF4)
            length = 4, high = 0x8F;
        else
            return false;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto const c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

// The lines a reader must give for the stream: each ends at a line feed (a
// carriage return right before it is dropped), the rest after the last line
// feed is a line when it is not empty.
std::vector<std::string> expected_lines(std::string_view stream)
{
    std::vector<std::string> lines;
    while (!stream.empty()) {
        auto const newline = stream.find('\n');
        if (newline == std::string_view::npos) {
            lines.emplace_back(stream);
            break;
        }
        auto line = stream.substr(0, newline);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
        stream.remove_prefix(newline + 1);
    }
    return lines;
}

// "+"? digits, nothing else, within 64 bits; any other text counts as 0.
std::uint64_t expected_output_time(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes)
        : m_fd(memfd_create("progress", 0))
    {
        if (m_fd < 0)
            fail("memfd_create failed");
        std::size_t written = 0;
        while (written < bytes.size()) {
            auto const count = write(m_fd, bytes.data() + written, bytes.size() - written);
            if (count <= 0)
                fail("writing the stream failed");
            written += static_cast<std::size_t>(count);
        }
        lseek(m_fd, 0, SEEK_SET);
    }
    ~MemoryFile() { close(m_fd); }
    MemoryFile(MemoryFile const&) = delete;
    MemoryFile& operator=(MemoryFile const&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzInput in(data, size);
    double const duration = durations[in.byte() % durations.size()];
    auto const step = std::chrono::milliseconds(in.byte() * 10);
    auto const stream = in.rest();

    auto const lines = expected_lines(stream);
    MemoryFile file(stream);
    zorv::compress::LineReader reader(file.fd());

    auto const start = ProgressTracker::Clock::time_point {} + std::chrono::hours(1);
    ProgressTracker tracker(duration, start);
    auto now = start;
    auto last_event = start - std::chrono::seconds(1);
    float last_percent = 0;
    std::uint64_t output_time = 0;

    for (std::size_t index = 0;; ++index) {
        auto next = reader.next_line();
        if (index == lines.size()) {
            if (!next || *next)
                fail("the reader gave more than the %zu lines of the stream", lines.size());
            break;
        }
        if (!is_utf8(lines[index])) {
            if (next)
                fail("line %zu is not UTF-8 but was read", index);
            break;
        }
        if (!next || !*next)
            fail("line %zu was not read", index);
        auto const& line = **next;
        if (line != lines[index])
            fail("line %zu was read as other text", index);

        if (line.starts_with("out_time_us="))
            output_time = expected_output_time(std::string_view(line).substr(12));
        bool const ends = line == "progress=end";
        bool const due = !ends && now - last_event >= std::chrono::milliseconds(400);

        auto const percent = tracker.feed(line, now);
        if (tracker.output_time_us() != output_time)
            fail("out_time_us in \"%s\" read as %llu", line.c_str(), static_cast<unsigned long long>(tracker.output_time_us()));
        if (percent.has_value() != due)
            fail("line %zu %s a percent", index, due ? "did not give" : "gave");
        if (percent) {
            if (std::isnan(*percent) || *percent < 0 || *percent > 99 || *percent < last_percent)
                fail("percent %g after %g", static_cast<double>(*percent), static_cast<double>(last_percent));
            // A time that gives no number (0 of a zero duration) keeps the
            // percent where it was.
            double const computed = static_cast<double>(output_time) / 1e6 / duration * 100.0;
            auto const expected = std::isnan(computed)
                ? last_percent
                : std::max(last_percent, static_cast<float>(std::clamp(computed, 0.0, 99.0)));
            if (*percent != expected)
                fail("percent %g where the output time gives %g", static_cast<double>(*percent), static_cast<double>(expected));
            last_percent = *percent;
            last_event = now;
        }
        if (ends) {
            if (!tracker.ended())
                fail("\"progress=end\" did not end the reading");
            break;
        }
        now += step;
    }
    return 0;
}

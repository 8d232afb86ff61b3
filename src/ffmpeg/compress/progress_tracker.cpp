/*
 * Turns progress lines into a rising percent. The constructor backdates the last report by one
 * second so the first line may report. feed records out_time_us and marks "progress=end".
 * Otherwise, once minimum_interval has passed, it computes a percent and floors it at the last one
 * sent.
 */
#include "ffmpeg/compress/progress_tracker.h"

#include "ffmpeg/compress/number_text.h"

#include <algorithm>
#include <cmath>

namespace zorv::compress {

ProgressTracker::ProgressTracker(double duration_seconds, Clock::time_point reading_starts)
    : m_duration_seconds(duration_seconds)
    , m_last_report(reading_starts - std::chrono::seconds(1))
{
}

std::optional<float> ProgressTracker::feed(std::string_view line, Clock::time_point now)
{
    constexpr std::string_view out_time_key = "out_time_us=";
    if (line.starts_with(out_time_key)) {
        // "N/A" and other unreadable times count as 0; the percent still
        // cannot drop because the last one sent is the floor.
        m_output_time_us = parse_unsigned_decimal(line.substr(out_time_key.size())).value_or(0);
    }
    if (line == "progress=end") {
        m_ended = true;
        return std::nullopt;
    }
    if (now - m_last_report < minimum_interval)
        return std::nullopt;

    // For example, 30,000,000 us against 60 seconds gives 50. A zero duration with zero time gives
    // NaN, which skips the clamp and the max, so the previous percent is sent again.
    double percent = static_cast<double>(m_output_time_us) / 1'000'000.0 / m_duration_seconds * 100.0;
    if (!std::isnan(percent))
        percent = std::clamp(percent, 0.0, 99.0);
    auto narrowed = static_cast<float>(percent);
    if (!std::isnan(narrowed))
        m_last_percent = std::max(m_last_percent, narrowed);
    // This is reset even when the percent did not change, so the interval counts from the last
    // answer.
    m_last_report = now;
    return m_last_percent;
}

}

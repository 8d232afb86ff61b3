#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv::compress {

// Turns ffmpeg's "-progress" lines into progress percents: at most one per
// 400 ms, never lower than the one before, and never above 99 (100 belongs to
// the completion of the whole command).
class ProgressTracker {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto minimum_interval = std::chrono::milliseconds(400);

    // The first line may report at once: the last report is taken to have
    // been one second before the reading starts.
    ProgressTracker(double duration_seconds, Clock::time_point reading_starts);

    // Feeds one line, read at the given time; answers the percent to report,
    // if one is due. After "progress=end" the run's output is over.
    std::optional<float> feed(std::string_view line, Clock::time_point now);
    bool ended() const { return m_ended; }

    std::uint64_t output_time_us() const { return m_output_time_us; }

private:
    double m_duration_seconds;
    std::uint64_t m_output_time_us = 0;
    float m_last_percent = 0;
    Clock::time_point m_last_report;
    bool m_ended = false;
};

}

#include "ffmpeg/compress/run_ffmpeg.h"

#include "ffmpeg/compress/line_reader.h"
#include "ffmpeg/compress/progress_tracker.h"
#include "platform/os_error.h"
#include "platform/process.h"

#include <deque>
#include <future>
#include <thread>

namespace zorv::compress {

namespace {

// Collects the last lines of standard error until the stream ends or a line
// cannot be read, then closes its end of the pipe. Only the tail is ever shown,
// so only the tail is kept, however much ffmpeg writes over a long run.
std::deque<std::string> drain_error_lines(platform::FileDescriptor fd)
{
    std::deque<std::string> tail;
    LineReader reader(fd.get());
    for (;;) {
        auto line = reader.next_line();
        if (!line || !*line)
            break;
        tail.push_back(std::move(**line));
        if (tail.size() > ffmpeg_error_tail_lines)
            tail.pop_front();
    }
    return tail;
}

std::string join_lines(std::deque<std::string> const& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

// Ends the child and joins the drain thread when the run is left early (an
// exception from the progress sink included): the thread sees the end of
// standard error only once the child is gone.
class DrainGuard {
public:
    DrainGuard(platform::Process& process, std::thread& drainer)
        : m_process(process)
        , m_drainer(drainer)
    {
    }
    ~DrainGuard()
    {
        if (m_drainer.joinable()) {
            m_process.kill();
            m_drainer.join();
        }
    }
    DrainGuard(DrainGuard const&) = delete;
    DrainGuard& operator=(DrainGuard const&) = delete;

private:
    platform::Process& m_process;
    std::thread& m_drainer;
};

}

std::expected<void, std::string> run_ffmpeg_with_progress(FfmpegInvocation const& invocation, double duration_seconds, PercentSink const& on_percent)
{
    // Standard input is the null device rather than ours: ffmpeg reads
    // keystrokes from its standard input and would otherwise swallow input
    // meant for this process (the command stream of the command-line bridge).
    auto process = platform::Process::spawn(invocation.program, invocation.arguments,
        { .input = platform::Stdio::Null, .output = platform::Stdio::Pipe, .error = platform::Stdio::Pipe });
    if (!process)
        return std::unexpected("Failed to start ffmpeg: " + platform::os_error_text(process.error()));
    if (!process->output().is_open())
        return std::unexpected("ffmpeg stdout unavailable");
    if (!process->error().is_open())
        return std::unexpected("ffmpeg stderr unavailable");

    // From here on any early return ends the child: the guard below kills it
    // and joins the drain thread, then `process` reaps it.
    std::packaged_task<std::deque<std::string>(platform::FileDescriptor)> drain(drain_error_lines);
    auto tail_future = drain.get_future();
    std::thread drainer;
    try {
        drainer = std::thread(std::move(drain), platform::FileDescriptor(process->error().release()));
    } catch (std::system_error const& error) {
        return std::unexpected(std::string("Failed to start ffmpeg: ") + error.what());
    }

    DrainGuard guard(*process, drainer);

    LineReader reader(process->output().get());
    ProgressTracker tracker(duration_seconds, ProgressTracker::Clock::now());
    for (;;) {
        auto line = reader.next_line();
        if (!line) {
            // The run is over for the caller, so ffmpeg is stopped rather
            // than left writing a file that nobody will use.
            return std::unexpected("ffmpeg progress read failed: " + line.error());
        }
        if (!*line)
            break;
        if (auto percent = tracker.feed(**line, ProgressTracker::Clock::now()))
            on_percent(*percent);
        if (tracker.ended())
            break;
    }

    process->output().close();
    auto exit_code = process->wait();
    if (!exit_code)
        return std::unexpected("ffmpeg wait failed: " + platform::os_error_text(exit_code.error()));
    drainer.join();
    if (*exit_code == 0)
        return {};
    std::deque<std::string> tail;
    try {
        tail = tail_future.get();
    } catch (...) {
        // The drain thread failed (out of memory, say): the failure stands,
        // only without its lines.
    }
    return std::unexpected("ffmpeg failed:\n" + join_lines(tail));
}

}

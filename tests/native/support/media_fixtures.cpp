/*
 * Support for the media suites: scoped temporary folders and environment variables, fake shell
 * tools, and real media fixtures made once per process by running ffmpeg on its synthetic lavfi
 * sources. media_fixture() turns a fixture into an ffmpeg argument list and a file name, runs the
 * tool into a shared static TempDir, and caches the path under a mutex so later calls and other
 * threads reuse it.
 */
#include "support/media_fixtures.h"

#include "platform/process.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zorv::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "zorv-media-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code error;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, error);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> const& value)
    : m_name(std::move(name))
{
    // The old value is copied into a string before setenv can change the environment it points
    // into.
    if (char const* previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_previous)
        setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

fs::path write_fake_tool(fs::path const& folder, std::string const& name, std::string const& body)
{
    auto path = folder / name;
    {
        std::ofstream script(path, std::ios::binary | std::ios::trunc);
        script << "#!/bin/sh\n" << body << "\n";
    }
    // Owner gets read, write and execute, group read and execute, others nothing.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {

// Tiny pictures and one second keep the whole suite quick while still giving
// ffprobe real streams to report.
constexpr char const* video_source = "testsrc=size=160x120:rate=25:duration=1";
constexpr char const* audio_source = "sine=frequency=440:sample_rate=44100:duration=1";

// Builds inputs and codec options only; the caller adds the output path. For H264Silent this gives
// -f lavfi -i testsrc=... -c:v libx264 -preset ultrafast -pix_fmt yuv420p, and Empty gives no
// arguments at all.
std::vector<std::string> recipe_arguments(MediaFixture fixture)
{
    std::vector<std::string> video { "-f", "lavfi", "-i", video_source };
    std::vector<std::string> audio { "-f", "lavfi", "-i", audio_source };
    std::vector<std::string> h264 { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" };
    std::vector<std::string> arguments;
    auto append = [&](std::vector<std::string> const& part) { arguments.insert(arguments.end(), part.begin(), part.end()); };
    switch (fixture) {
    case MediaFixture::H264Aac:
        // -shortest ends the file with the shorter of the two one-second streams.
        append(video), append(audio), append(h264), append({ "-c:a", "aac", "-shortest" });
        break;
    case MediaFixture::H264Silent:
        append(video), append(h264);
        break;
    case MediaFixture::H264Mp3:
        append(video), append(audio), append(h264), append({ "-c:a", "libmp3lame", "-shortest" });
        break;
    case MediaFixture::Mpeg4Avi:
        append(video), append({ "-c:v", "mpeg4" });
        break;
    case MediaFixture::AudioOnly:
        append(audio), append({ "-c:a", "aac", "-b:a", "64k" });
        break;
    case MediaFixture::Empty:
        break;
    }
    return arguments;
}

char const* fixture_file_name(MediaFixture fixture)
{
    // No output format is passed to ffmpeg, so the extension here is what picks the container.
    switch (fixture) {
    case MediaFixture::H264Aac:
        return "h264-aac.mp4";
    case MediaFixture::H264Silent:
        return "h264-silent.mp4";
    case MediaFixture::H264Mp3:
        return "h264-mp3.mkv";
    case MediaFixture::Mpeg4Avi:
        return "mpeg4.avi";
    case MediaFixture::AudioOnly:
        return "audio-only.m4a";
    case MediaFixture::Empty:
        return "empty.mp4";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

}

fs::path media_fixture(MediaFixture fixture)
{
    static std::mutex mutex;
    // A function static, so the folder and every fixture in it are removed when the process exits.
    static TempDir folder;
    static std::map<MediaFixture, fs::path> made;

    std::lock_guard lock(mutex);
    if (auto found = made.find(fixture); found != made.end())
        return found->second;

    auto path = folder / fixture_file_name(fixture);
    if (fixture == MediaFixture::Empty) {
        // The temporary stream creates or truncates the file to zero bytes and closes at once.
        std::ofstream(path, std::ios::binary | std::ios::trunc);
    } else {
        // -nostdin keeps ffmpeg off the test's input, -y overwrites, and error level leaves only
        // real errors in the captured text.
        std::vector<std::string> arguments { "-hide_banner", "-loglevel", "error", "-nostdin", "-y" };
        auto recipe = recipe_arguments(fixture);
        arguments.insert(arguments.end(), recipe.begin(), recipe.end());
        arguments.push_back(path.string());
        // The real ffmpeg from PATH, whatever a test has set for the code
        // under test.
        auto run = platform::run_captured("ffmpeg", arguments);
        // Fails both when the tool could not be run and when it exited nonzero, reporting the
        // captured error text or the run's own error.
        if (!run || run->exit_code != 0)
            throw std::runtime_error("could not make the fixture " + path.string() + ": " + (run ? run->error : run.error().message()));
    }
    // Recorded only after success, so a failed fixture is tried again on the next request.
    made.emplace(fixture, path);
    return path;
}

}

/*
 * Tests the compression command from its parts up: the line reader over ffmpeg's output streams,
 * the progress tracker that turns progress lines into percents, decoding of the request record,
 * the choice between copy and re-encode, the ffmpeg argument lists, and the JSON shapes of events
 * and results. It then runs media_compress itself, with real fixtures and with shell scripts set
 * as ffmpeg or ffprobe through ZORV_FFMPEG_PATH and ZORV_FFPROBE_PATH. ScopedEnv sets a variable
 * for its scope, and nullopt is passed where no override is wanted. EventLog records each progress
 * payload after converting it to JSON, so the tests see the values as they would be sent.
 */
#include "commands/media/compress_command.h"
#include "commands/media/media_commands.h"
#include "ffmpeg/compress/line_reader.h"
#include "ffmpeg/compress/progress_tracker.h"
#include "ffmpeg/compress/run_ffmpeg.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace zorv::media;
using zorv::compress::LineReader;
using zorv::compress::ProgressTracker;
using zorv::test::MediaFixture;
using zorv::test::media_fixture;
using zorv::test::read_file;
using zorv::test::ScopedEnv;
using zorv::test::TempDir;
using zorv::test::write_fake_tool;
using nlohmann::ordered_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The defaulted == compares all three members, so an expected event must match the float percent
// exactly.
struct Event {
    std::string phase;
    float percent;
    std::optional<std::string> message;

    bool operator==(Event const&) const = default;
};

// Lets gtest print an Event when a check fails; a missing message shows as <null>.
std::ostream& operator<<(std::ostream& out, Event const& event)
{
    return out << event.phase << ' ' << event.percent << ' ' << event.message.value_or("<null>");
}

// Collects the events of one run through their JSON form, as the page sees them.
struct EventLog {
    std::vector<Event> events;
    std::vector<std::string> job_ids;

    // The sink captures this, so the EventLog must outlive the media_compress call it is handed
    // to. Each payload goes through to_json first, so the recorded phase is its JSON spelling and
    // percent is the value as written.
    ProgressSink sink()
    {
        return [this](CompressProgressPayload const& payload) {
            auto json = to_json(payload);
            job_ids.push_back(json["jobId"]);
            events.push_back({ json["phase"], json["percent"].get<float>(),
                json["message"].is_null() ? std::nullopt : std::optional<std::string>(json["message"].get<std::string>()) });
        };
    }

    std::vector<Event> with_phase(std::string const& phase) const
    {
        std::vector<Event> found;
        for (auto const& event : events) {
            if (event.phase == phase)
                found.push_back(event);
        }
        return found;
    }
};

// Writes the bytes to a temporary file and drains a LineReader over it. next_line gives an error,
// an empty optional at end of stream, or a line. An error is recorded as a marker line and ends
// the reading, so a test sees both what came before it and that nothing followed.
std::vector<std::string> lines_of(std::string const& bytes)
{
    TempDir folder;
    auto path = folder / "stream";
    std::ofstream(path, std::ios::binary) << bytes;
    int fd = open(path.c_str(), O_RDONLY);
    LineReader reader(fd);
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.next_line();
        if (!line) {
            lines.push_back("<error: " + line.error() + ">");
            break;
        }
        if (!*line)
            break;
        lines.push_back(**line);
    }
    close(fd);
    return lines;
}

CompressVideoRequest request_for(fs::path const& input, fs::path const& output, bool allow_stream_copy)
{
    // job-1 is the id the media tests compare against; crf and preset stay unset.
    return { .job_id = "job-1", .input_path = input.string(), .output_path = output.string(), .allow_stream_copy = allow_stream_copy };
}

}

// A line feed ends a line and a final line without one is still returned. "\n\n" gives two empty
// lines, not three. Only a carriage return right before a line feed is dropped; one at the end of
// the stream stays. Invalid UTF-8 ends the reading with an error, and the later line is never
// returned.
TEST(CompressLineReader, SplitsLinesAsTheProgressAndErrorStreamsNeedThem)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines_of(""), Lines {});
    EXPECT_EQ(lines_of("a\nb\n"), (Lines { "a", "b" }));
    EXPECT_EQ(lines_of("a\r\nb"), (Lines { "a", "b" }));
    EXPECT_EQ(lines_of("\n\n"), (Lines { "", "" }));
    EXPECT_EQ(lines_of("a\r\r\nb\r"), (Lines { "a\r", "b\r" })) << "only a carriage return right before a line feed goes";
    EXPECT_EQ(lines_of("ok\nbad \xff\nnever\n"), (Lines { "ok", "<error: stream did not contain valid UTF-8>" }));
    // A 20,000-byte line is longer than the reader's buffer, so it must be joined across reads.
    // The two-byte character after it checks that a multi-byte sequence is still accepted after
    // such a join.
    std::string long_line(20000, 'x');
    EXPECT_EQ(lines_of(long_line + "\n\xc3\xa9\n"), (Lines { long_line, "\xc3\xa9" })) << "lines longer than the buffer";
}

// feed returns a percent only when at least 400 ms have passed since the last report, and the
// percent never falls. It is out time over duration, clamped to 0..99 and kept at the highest so
// far. Traced: at 800 ms the 5 s seen at 500 ms reports 50; 2 s at 1200 ms stays 50; +6.5 s gives
// 65; 99 s clamps to 99; progress=end only 100 ms after a report returns nothing but ends the
// tracker.
TEST(CompressProgress, ReportsAtMostEveryFourHundredMillisecondsAndNeverLower)
{
    auto const start = ProgressTracker::Clock::time_point {} + 10s;
    struct Step {
        std::chrono::milliseconds at;
        char const* line;
        std::optional<float> sent;
    };
    // A 10-second source: 1 s of output is 10 %.
    Step const steps[] = {
        { 0ms, "frame=1", 0.0f },                // the first line reports at once
        { 10ms, "out_time_us=1000000", {} },     // within 400 ms of it: nothing
        { 399ms, "progress=continue", {} },
        { 400ms, "frame=2", 10.0f },
        { 500ms, "out_time_us=5000000", {} },
        { 800ms, "progress=continue", 50.0f },
        { 1200ms, "out_time_us=2000000", 50.0f }, // time went backwards: stays at 50
        { 1600ms, "out_time_us=N/A", 50.0f },     // unreadable time counts as 0: stays at 50
        { 2000ms, "out_time_us=+6500000", 65.0f },
        { 2400ms, "out_time_us=-5", 65.0f },
        { 2800ms, "out_time_us=99000000", 99.0f }, // beyond the duration: 99, not 100
        { 2900ms, "progress=end", {} },
    };
    // The tracker gets a 10-second duration and its start time, and feed gets each line with its
    // arrival time, so the timing is tested without sleeping.
    ProgressTracker tracker(10.0, start);
    for (auto const& step : steps) {
        EXPECT_FALSE(tracker.ended()) << step.line;
        EXPECT_EQ(tracker.feed(step.line, start + step.at), step.sent) << step.at.count() << " ms: " << step.line;
    }
    EXPECT_TRUE(tracker.ended());
}

// Against a 0.1 s duration, 0.05 s gives 50 and reaching the full 0.1 s gives 99, not 100. One
// second of three gives 33.33…. An infinite duration gives 0. Each first feed reports at once.
TEST(CompressProgress, PercentAgainstShortAndUnknownDurations)
{
    auto const start = ProgressTracker::Clock::time_point {} + 10s;
    struct Case {
        double duration;
        char const* line;
        float percent;
    };
    Case const cases[] = {
        { 0.1, "out_time_us=50000", 50.0f },
        { 0.1, "out_time_us=100000", 99.0f },
        { 3.0, "out_time_us=1000000", static_cast<float>(100.0 / 3.0) },
        { std::numeric_limits<double>::infinity(), "out_time_us=1000000", 0.0f },
    };
    for (auto const& c : cases) {
        ProgressTracker tracker(c.duration, start);
        EXPECT_EQ(tracker.feed(c.line, start), c.percent) << c.duration << ' ' << c.line;
    }
}

// Members are read one by one. An unknown key such as extra is ignored, null in an optional member
// means unset, and each refusal names the offending key in backquotes. crf 256, -1, 18.5 and "18"
// are all refused. A top-level array or string is refused outright.
TEST(CompressRequest, DecodesTheRecordMemberByMember)
{
    auto decoded = decode_compress_request(ordered_json::parse(
        R"({"jobId":"j","inputPath":"in.mov","outputPath":"out.mp4","crf":18,"preset":"slow","allowStreamCopy":true,"extra":1})"));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->job_id, "j");
    EXPECT_EQ(decoded->input_path, "in.mov");
    EXPECT_EQ(decoded->output_path, "out.mp4");
    EXPECT_EQ(decoded->crf, 18);
    EXPECT_EQ(decoded->preset, "slow");
    EXPECT_TRUE(decoded->allow_stream_copy);

    // Empty strings pass decoding for the three required members; media_compress rejects an empty
    // outputPath later ("outputPath is required").
    auto defaults = decode_compress_request(ordered_json::parse(
        R"({"jobId":"","inputPath":"","outputPath":"","crf":null,"preset":null,"allowStreamCopy":null})"));
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_FALSE(defaults->crf);
    EXPECT_FALSE(defaults->preset);
    EXPECT_FALSE(defaults->allow_stream_copy);

    struct Case {
        char const* json;
        char const* key;
    };
    Case const refused[] = {
        { R"({"inputPath":"a","outputPath":"b"})", "jobId" },
        { R"({"jobId":"j","outputPath":"b"})", "inputPath" },
        { R"({"jobId":"j","inputPath":"a","outputPath":null})", "outputPath" },
        { R"({"jobId":1,"inputPath":"a","outputPath":"b"})", "jobId" },
        { R"({"jobId":"j","inputPath":"a","outputPath":"b","crf":256})", "crf" },
        { R"({"jobId":"j","inputPath":"a","outputPath":"b","crf":-1})", "crf" },
        { R"({"jobId":"j","inputPath":"a","outputPath":"b","crf":18.5})", "crf" },
        { R"({"jobId":"j","inputPath":"a","outputPath":"b","crf":"18"})", "crf" },
        { R"({"jobId":"j","inputPath":"a","outputPath":"b","preset":3})", "preset" },
        { R"({"jobId":"j","inputPath":"a","outputPath":"b","allowStreamCopy":"yes"})", "allowStreamCopy" },
    };
    for (auto const& c : refused) {
        auto result = decode_compress_request(ordered_json::parse(c.json));
        ASSERT_FALSE(result) << c.json;
        EXPECT_NE(result.error().find(std::string("`") + c.key + "`"), std::string::npos) << result.error();
    }
    EXPECT_FALSE(decode_compress_request(ordered_json::parse("[]")));
    EXPECT_FALSE(decode_compress_request(ordered_json::parse("\"request\"")));
}

// Copy is chosen only when allowed, with video h264, audio absent or aac or mp4a (matched
// case-sensitively), and a size above 0 and below 8 GiB = 8,589,934,592 bytes. The two size rows
// sit on either side of that edge.
TEST(CompressRequest, StreamCopyOnlyForSuitableSourcesUnderEightGibibytes)
{
    auto probe = [](std::optional<std::string> video, std::optional<std::string> audio, std::uint64_t size) {
        MediaProbeResult result;
        result.video_codec = std::move(video);
        result.audio_codec = std::move(audio);
        result.size_bytes = size;
        return result;
    };
    CompressVideoRequest allowed { .allow_stream_copy = true };
    CompressVideoRequest not_allowed {};
    struct Case {
        char const* name;
        // Held by reference; allowed and not_allowed outlive the table.
        CompressVideoRequest const& request;
        MediaProbeResult probe;
        bool copy;
    };
    Case const cases[] = {
        { "h264 + aac", allowed, probe("h264", "aac", 1 << 30), true },
        { "h264 + mp4a", allowed, probe("h264", "mp4a", 1 << 30), true },
        { "h264 without audio", allowed, probe("h264", std::nullopt, 1000), true },
        { "one byte under 8 GiB", allowed, probe("h264", "aac", 8589934591), true },
        { "exactly 8 GiB", allowed, probe("h264", "aac", 8589934592), false },
        { "empty source", allowed, probe("h264", "aac", 0), false },
        { "not allowed", not_allowed, probe("h264", "aac", 1000), false },
        { "mp3 audio", allowed, probe("h264", "mp3", 1000), false },
        { "AAC in capitals", allowed, probe("h264", "AAC", 1000), false },
        { "hevc", allowed, probe("hevc", "aac", 1000), false },
        { "no video", allowed, probe(std::nullopt, "aac", 1000), false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(should_stream_copy(c.request, c.probe), c.copy) << c.name;
}

// The lists are compared whole, so order matters: input after -i, output last. -progress pipe:1
// sends progress lines to standard output, which the tracker reads. The path with a space stays
// one element. Without crf or preset the defaults are medium and 23.
TEST(CompressRequest, FfmpegArgumentsInTheirFixedOrder)
{
    using Arguments = std::vector<std::string>;
    CompressVideoRequest request { .job_id = "j", .input_path = "in put.mov", .output_path = "out/master.mp4" };
    EXPECT_EQ(stream_copy_arguments(request),
        (Arguments { "-hide_banner", "-y", "-i", "in put.mov", "-c", "copy", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "out/master.mp4" }));
    EXPECT_EQ(reencode_arguments(request),
        (Arguments { "-hide_banner", "-y", "-i", "in put.mov", "-c:v", "libx264", "-preset", "medium", "-crf", "23", "-c:a", "aac",
            "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "out/master.mp4" }));
    request.crf = 18;
    request.preset = "slow";
    auto tuned = reencode_arguments(request);
    // Index 7 follows -preset and index 9 follows -crf in the list above, so a set preset and crf
    // replace the defaults in place.
    EXPECT_EQ(tuned[7], "slow");
    EXPECT_EQ(tuned[9], "18");
}

TEST(CompressAnswers, JsonShapes)
{
    EXPECT_EQ(media_compress_progress_event_name(), "media-compress-progress");
    EXPECT_EQ(to_json(CompressProgressPayload { "j", 42.5f, CompressPhase::Compressing, std::nullopt }).dump(),
        R"({"jobId":"j","percent":42.5,"phase":"compressing","message":null})");
    // A 32-bit percent is written as its own shortest text, not as the digits of
    // its widened value (0.1f would be 0.10000000149011612).
    EXPECT_EQ(to_json(CompressProgressPayload { "j", 0.1f, CompressPhase::Starting, "m" }).dump(),
        R"({"jobId":"j","percent":0.1,"phase":"starting","message":"m"})");
    // A whole float percent dumps as 100.0, so percent stays a floating value in the JSON record
    // instead of becoming an integer.
    EXPECT_EQ(to_json(CompressProgressPayload { "j", 100.0f, CompressPhase::Completed, std::nullopt })["percent"].dump(), "100.0");
    // A NaN percent is written as null rather than making the dump fail.
    EXPECT_EQ(to_json(CompressProgressPayload { "j", std::numeric_limits<float>::quiet_NaN(), CompressPhase::Compressing, std::nullopt })["percent"].dump(), "null");
    // inputSizeBytes at the uint64 maximum shows that sizes stay unsigned 64-bit in the result.
    EXPECT_EQ(to_json(CompressVideoResult { "j", "in", "out", true, 18446744073709551615ull, 2, 3 }).dump(),
        R"({"jobId":"j","inputPath":"in","outputPath":"out","didReencode":true,"inputSizeBytes":18446744073709551615,"outputSizeBytes":2,"durationMs":3})");
}

// A real copy of the H.264/AAC fixture. The result echoes the job and both paths and reports the
// real sizes of both files. Events run: starting at 0, the copy notice at 1, computed progress,
// then completed at 100.
TEST(MediaCompress, CopiesAnH264AacSourceWithTheCopyEvents)
{
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", std::nullopt);
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    auto input = media_fixture(MediaFixture::H264Aac);
    auto output = folder / "nested/deeper/master.mp4"; // the folders do not exist yet
    EventLog log;

    auto result = media_compress(request_for(input, output, true), log.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->did_reencode);
    EXPECT_EQ(result->job_id, "job-1");
    EXPECT_EQ(result->input_path, input.string());
    EXPECT_EQ(result->output_path, output.string());
    EXPECT_EQ(result->input_size_bytes, fs::file_size(input));
    EXPECT_EQ(result->output_size_bytes, fs::file_size(output));

    // Four at least: starting, the copy notice, one computed event and completed.
    ASSERT_GE(log.events.size(), 4u);
    EXPECT_EQ(log.events[0], (Event { "starting", 0, "Preparing encoder" }));
    EXPECT_EQ(log.events[1], (Event { "compressing", 1, "Source already suitable \u2014 copying streams" }));
    EXPECT_EQ(log.events.back(), (Event { "completed", 100, std::nullopt }));
    // At least the first progress line reports; every computed event is
    // within 0..99, has no message and never goes down.
    std::vector<Event> computed(log.events.begin() + 2, log.events.end() - 1);
    ASSERT_FALSE(computed.empty());
    float previous = 0;
    for (auto const& event : computed) {
        EXPECT_EQ(event.phase, "compressing");
        EXPECT_FALSE(event.message);
        EXPECT_GE(event.percent, previous);
        EXPECT_LE(event.percent, 99.0f);
        previous = event.percent;
    }
    for (auto const& id : log.job_ids)
        EXPECT_EQ(id, "job-1");

    // Still H.264 and AAC, and the index moved to the front.
    auto master = media_probe(output.string());
    ASSERT_TRUE(master) << master.error();
    EXPECT_EQ(master->video_codec, "h264");
    EXPECT_EQ(master->audio_codec, "aac");
    auto bytes = read_file(output);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

// did_reencode follows should_stream_copy for each real fixture. A disallowed copy, mp3 audio and
// an MPEG-4 AVI source all re-encode, while silent H.264 copies. The copy notice is the first
// compressing event and the only one with a message, so a message there marks a copy.
TEST(MediaCompress, ChoosesCopyOrReencodeByTheRealSource)
{
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", std::nullopt);
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    struct Case {
        MediaFixture source;
        bool allow_stream_copy;
        bool reencoded;
    };
    Case const cases[] = {
        { MediaFixture::H264Aac, false, true },
        { MediaFixture::H264Silent, true, false },
        { MediaFixture::H264Mp3, true, true },
        { MediaFixture::Mpeg4Avi, true, true },
    };
    int index = 0;
    for (auto const& c : cases) {
        auto output = folder / ("out-" + std::to_string(index++) + ".mp4");
        EventLog log;
        auto result = media_compress(request_for(media_fixture(c.source), output, c.allow_stream_copy), log.sink());
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->did_reencode, c.reencoded) << output;
        EXPECT_EQ(log.with_phase("starting").size(), 1u);
        EXPECT_EQ(log.with_phase("completed").size(), 1u);
        bool copy_event = !log.with_phase("compressing").empty() && log.with_phase("compressing")[0].message;
        EXPECT_EQ(copy_event, !c.reencoded) << output;

        auto master = media_probe(output.string());
        ASSERT_TRUE(master) << master.error();
        EXPECT_EQ(master->video_codec, "h264");
        if (c.reencoded && c.source != MediaFixture::Mpeg4Avi) {
            EXPECT_EQ(master->audio_codec, "aac");
        }
    }
}

// Every case fails before ffmpeg starts and before any event; the trace file would show an ffmpeg
// run. The cases cover an absent input, a folder as input, blank and empty outputs, root as
// output, and an output folder that cannot be made because part of its path is a regular file.
TEST(MediaCompress, RefusesBeforeAnyWork)
{
    TempDir folder;
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    // An ffmpeg that leaves a trace, to show it never starts.
    auto trace = folder / "ffmpeg-ran";
    auto tool = write_fake_tool(folder.path(), "ffmpeg", "touch '" + trace.string() + "'");
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", tool.string());
    auto input = media_fixture(MediaFixture::H264Aac);
    auto empty = media_fixture(MediaFixture::Empty);

    struct Case {
        std::string input;
        std::string output;
        std::string error;
    };
    Case const cases[] = {
        { (folder / "missing.mov").string(), (folder / "a.mp4").string(), "Input file not found: " + (folder / "missing.mov").string() },
        { folder.path().string(), (folder / "a.mp4").string(), "Input file not found: " + folder.path().string() },
        { input.string(), " \t\n", "outputPath is required" },
        { input.string(), "", "outputPath is required" },
        { input.string(), "/", "Output path has no parent directory" },
        { input.string(), (folder / "file-not-folder/x/out.mp4").string(),
            "Could not create output directory " + (folder / "file-not-folder/x").string() + ": Not a directory (os error 20)" },
    };
    // Written before the loop, so the folder-creation case meets a regular file where a folder is
    // needed.
    std::ofstream(folder / "file-not-folder") << "x";
    for (auto const& c : cases) {
        EventLog log;
        auto result = media_compress({ .job_id = "j", .input_path = c.input, .output_path = c.output, .allow_stream_copy = true }, log.sink());
        ASSERT_FALSE(result) << c.output;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(log.events.empty());
    }

    // The probe's rejection is the answer, unchanged, and no event goes out.
    EventLog log;
    // The empty fixture makes the real ffprobe fail. Its message is the answer, and the trace file
    // still shows no ffmpeg run.
    auto rejected = media_compress(request_for(empty, folder / "b.mp4", true), log.sink());
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("ffprobe failed: ")) << rejected.error();
    EXPECT_TRUE(log.events.empty());
    EXPECT_FALSE(fs::exists(trace));
}

TEST(MediaCompress, FfmpegFailuresAndTheErrorTail)
{
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    auto input = media_fixture(MediaFixture::H264Aac);
    struct Case {
        char const* name;
        std::string script;
        std::string error;
    };
    Case const cases[] = {
        { "twelve error lines, exit 1",
            "i=1; while [ $i -le 12 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 1",
            "ffmpeg failed:\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12" },
        { "no error output", "exit 2", "ffmpeg failed:\n" },
        { "killed by a signal, CRLF error lines", "printf 'a\\r\\nb\\r\\n' >&2; kill -9 $$", "ffmpeg failed:\na\nb" },
        { "error output stops at invalid text", "printf 'kept\\nbad \\377\\nlost\\n' >&2; exit 1", "ffmpeg failed:\nkept" },
        // ffmpeg reads keys from its standard input; it must not get ours.
        { "standard input is the null device", "readlink /proc/self/fd/0 >&2; exit 1", "ffmpeg failed:\n/dev/null" },
        { "exit 0 without an output file", "echo progress=end; exit 0",
            "Compressed file missing: No such file or directory (os error 2)" },
        { "progress output that is not text", "printf 'out_time_us=1\\n\\377\\n'; exec sleep 5",
            "ffmpeg progress read failed: stream did not contain valid UTF-8" },
    };
    for (auto const& c : cases) {
        // The same name is written on every pass, so each case replaces the previous script.
        auto tool = write_fake_tool(folder.path(), "ffmpeg", c.script);
        ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", tool.string());
        EventLog log;
        auto result = media_compress(request_for(input, folder / "never.mp4", true), log.sink());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_TRUE(log.with_phase("completed").empty()) << c.name;
    }

    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", (folder / "no-ffmpeg").string());
    // A path where no program exists fails at start, with the system's error text in the answer.
    auto missing = media_compress(request_for(input, folder / "never.mp4", false), nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to start ffmpeg: No such file or directory (os error 2)");
}

// Scripted progress through media_compress. The 0.45 s pauses exceed the 400 ms spacing, so each
// step can report. 0.6 s of 1 s gives about 60; 0.2 s and N/A cannot lower it; 9 s clamps to 99.
// The loop over the arguments leaves last set to the output path, where "master" and a newline are
// written, 7 bytes. The error line after the end does not fail the run, since the script exits 0.
TEST(MediaCompress, ProgressFromAStandInThatGoesBackwards)
{
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    auto output = folder / "master.mp4";
    // Output times against the fixture's 1-second duration: 0.6 s, then back to
    // 0.2 s, then N/A, then far beyond the end; each after a pause long enough
    // to report.
    auto tool = write_fake_tool(folder.path(), "ffmpeg",
        "echo out_time_us=600000; echo progress=continue; sleep 0.45;"
        "echo out_time_us=200000; echo progress=continue; sleep 0.45;"
        "echo out_time_us=N/A; echo progress=continue; sleep 0.45;"
        "echo out_time_us=9000000; echo progress=end; echo 'after end' >&2;"
        "for last; do :; done; echo master > \"$last\"");
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", tool.string());
    EventLog log;
    auto result = media_compress(request_for(media_fixture(MediaFixture::H264Aac), output, true), log.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output_size_bytes, 7u);

    // The pauses give one event per step; a stalled machine may add one for
    // the line after a step, never fewer and never a lower percent.
    auto compressing = log.with_phase("compressing");
    ASSERT_GE(compressing.size(), 5u);
    EXPECT_EQ(compressing[0].percent, 1.0f) << "the copy event";
    ASSERT_NEAR(compressing[1].percent, 60.0f, 3.0f);
    // Every event between the first computed one and the last repeats its percent, because lower
    // out times are held at the highest reached.
    for (size_t i = 2; i + 1 < compressing.size(); ++i)
        EXPECT_EQ(compressing[i].percent, compressing[1].percent) << "event " << i;
    EXPECT_EQ(compressing.back().percent, 99.0f) << "beyond the duration";
    EXPECT_EQ(log.events.back(), (Event { "completed", 100, std::nullopt }));
}

// The scripted ffprobe reports an h264 stream with no duration. Progress is then measured against
// 0.1 s, so an out time of 0.1 s clamps to 99. The empty fixture has 0 bytes, so copy is refused
// even though it is allowed.
TEST(MediaCompress, UnknownDurationMeasuresProgressAgainstATenthOfASecond)
{
    TempDir folder;
    // A report without any duration, and an ffmpeg that reaches 0.1 s at once.
    auto ffprobe_tool = write_fake_tool(folder.path(), "ffprobe", "echo '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\"}]}'");
    auto ffmpeg_tool = write_fake_tool(folder.path(), "ffmpeg",
        "echo out_time_us=100000; echo progress=end; for last; do :; done; echo x > \"$last\"");
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", ffprobe_tool.string());
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", ffmpeg_tool.string());
    EventLog log;
    auto result = media_compress(request_for(media_fixture(MediaFixture::Empty), folder / "out.mp4", true), log.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->did_reencode) << "an empty source is never copied";
    EXPECT_EQ(log.events, (std::vector<Event> {
                              { "starting", 0, "Preparing encoder" },
                              { "compressing", 99, std::nullopt },
                              { "completed", 100, std::nullopt },
                          }));
}

// Two runs on separate threads, each with its own log. Each jthread joins at the end of the block,
// so both results are set before they are read. Each log holding only its own job id shows that
// events did not cross between the runs.
TEST(MediaCompress, RunsSideBySideWithoutSharingAnything)
{
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", std::nullopt);
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    auto copy_source = media_fixture(MediaFixture::H264Aac);
    auto reencode_source = media_fixture(MediaFixture::H264Mp3);
    EventLog copy_log, reencode_log;
    Outcome<CompressVideoResult> copied, reencoded;
    {
        std::jthread first([&] { copied = media_compress({ .job_id = "copy", .input_path = copy_source.string(), .output_path = (folder / "a.mp4").string(), .allow_stream_copy = true }, copy_log.sink()); });
        std::jthread second([&] { reencoded = media_compress({ .job_id = "encode", .input_path = reencode_source.string(), .output_path = (folder / "b.mp4").string(), .allow_stream_copy = true }, reencode_log.sink()); });
    }
    ASSERT_TRUE(copied) << copied.error();
    ASSERT_TRUE(reencoded) << reencoded.error();
    EXPECT_FALSE(copied->did_reencode);
    EXPECT_TRUE(reencoded->did_reencode);
    for (auto const& id : copy_log.job_ids)
        EXPECT_EQ(id, "copy");
    for (auto const& id : reencode_log.job_ids)
        EXPECT_EQ(id, "encode");
    EXPECT_EQ(copy_log.events.back().phase, "completed");
    EXPECT_EQ(reencode_log.events.back().phase, "completed");
}

// A path with a ./ segment and a symlink both name the source file. Each must be refused before
// any event, and the source bytes must stay unchanged.
TEST(MediaCompress, NeverWritesOverItsOwnSource)
{
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", std::nullopt);
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    auto source = folder / "source.mp4";
    fs::copy_file(media_fixture(MediaFixture::H264Aac), source);
    auto original = read_file(source);
    fs::create_symlink(source, folder / "link.mp4");

    // ffmpeg would empty the output before reading the input; it only notices
    // the identical spelling itself.
    for (auto const& output : { folder / "." / "source.mp4", folder / "link.mp4" }) {
        EventLog log;
        auto result = media_compress(request_for(source, output, false), log.sink());
        ASSERT_FALSE(result) << output;
        EXPECT_EQ(result.error(), "Output path is the input file");
        EXPECT_TRUE(log.events.empty());
    }
    EXPECT_EQ(read_file(source), original);
}

/*
 * Checks the probe layer from its number parsers up to a full ffprobe run. Three tables fix which
 * texts parse_unsigned_decimal, parse_decimal_float and parse_frame_rate accept or refuse. The
 * condensing tests feed hand-written ffprobe JSON through condense_probe_report and compare the
 * serialized answer, which pins key order, null members and every fallback. The media_probe tests
 * then run the real ffprobe on fixture files, or a fake script named by ZORV_FFPROBE_PATH, to
 * check the reported path, the exact argument list and the text of each failure.
 */
#include "commands/media/media_commands.h"
#include "commands/media/probe.h"
#include "ffmpeg/compress/number_text.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace zorv::media;
using zorv::compress::parse_decimal_float;
using zorv::compress::parse_unsigned_decimal;
using zorv::test::MediaFixture;
using zorv::test::media_fixture;
using zorv::test::ScopedEnv;
using zorv::test::TempDir;
using zorv::test::write_fake_tool;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(ProbeNumbers, UnsignedDecimal)
{
    struct Case {
        char const* text;
        std::optional<std::uint64_t> value;
    };
    // Only plain decimal digits with at most one leading plus are accepted. 18446744073709551615
    // is the largest value and one more gives no value rather than wrapping. A minus sign, a
    // doubled plus, a space on either side, a fraction and an exponent all give no value.
    Case const cases[] = {
        { "128000", 128000 },
        { "+128000", 128000 },
        { "0", 0 },
        { "18446744073709551615", 18446744073709551615ull },
        { "18446744073709551616", std::nullopt },
        { "-1", std::nullopt },
        { "128000 ", std::nullopt },
        { " 128000", std::nullopt },
        { "+", std::nullopt },
        { "", std::nullopt },
        { "N/A", std::nullopt },
        { "1.5", std::nullopt },
        { "1e3", std::nullopt },
        { "++1", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(ProbeNumbers, DecimalFloat)
{
    double const infinity = std::numeric_limits<double>::infinity();
    struct Case {
        char const* text;
        std::optional<double> value;
    };
    // Unlike the unsigned parser, this one takes either sign, a missing integer or fraction part
    // and an exponent. An out-of-range exponent saturates, so 1e400 reads as infinity and 1e-400
    // as 0.0. Hex, a decimal comma, surrounding spaces, a lone dot, a bare trailing e and a NaN
    // payload are refused.
    Case const cases[] = {
        { "1.000000", 1.0 },
        { "10.023220", 10.02322 },
        { "-2.5", -2.5 },
        { "+2.5", 2.5 },
        { "5.", 5.0 },
        { ".5", 0.5 },
        { "1e3", 1000.0 },
        { "1.5E-2", 0.015 },
        { "inf", infinity },
        { "-Infinity", -infinity },
        { "1e400", infinity },
        { "-1e400", -infinity },
        { "1e-400", 0.0 },
        { "N/A", std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "1e", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "0x10", std::nullopt },
        { "nan(1)", std::nullopt },
        { "1,5", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_decimal_float(c.text), c.value) << '"' << c.text << '"';

    // NaN never compares equal to itself, so the table above cannot hold these spellings. Each one
    // must first yield a value and then pass std::isnan.
    for (char const* text : { "nan", "NaN", "-nan", "+NAN" }) {
        auto value = parse_decimal_float(text);
        ASSERT_TRUE(value) << text;
        EXPECT_TRUE(std::isnan(*value)) << text;
    }
}

TEST(ProbeNumbers, FrameRate)
{
    struct Case {
        char const* text;
        std::optional<double> value;
    };
    // Text with one slash is read as numerator over denominator, so 30000/1001 gives
    // 29.97002997002997. Text without a slash is read as a plain number. A zero denominator gives
    // no value even when the numerator is zero too, while 0/1 still gives 0.0.
    Case const cases[] = {
        { "25/1", 25.0 },
        { "30000/1001", 29.97002997002997 },
        { "24", 24.0 },
        { "0/1", 0.0 },
        { "0/0", std::nullopt },
        { "24/0", std::nullopt },
        { "24/0.0", std::nullopt },
        { "a/1", std::nullopt },
        { "1/b", std::nullopt },
        { "25/1/2", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_frame_rate(c.text), c.value) << '"' << c.text << '"';
}

// The condensed record is compared through its answer, which is also what the
// user interface receives.
std::string condensed(char const* report)
{
    // Every report is condensed with path in.mp4 and size 1234, which is why each expected answer
    // carries those two values. json::parse throws on malformed text, so each report here must be
    // valid JSON.
    return to_json(condense_probe_report("in.mp4", 1234, json::parse(report))).dump();
}

TEST(ProbeReport, CondensesAFullReportWithKeysInOrder)
{
    // The data stream is skipped, and the first video stream wins over the later mjpeg one.
    // Duration comes from the container (10.02322, not the stream's 9.5), and frame rate from
    // avg_frame_rate rather than r_frame_rate. The video bit rate is the stream's 5000000 rather
    // than the container's 5200000.
    auto answer = condensed(R"({
        "streams": [
            {"codec_type": "data", "codec_name": "bin_data"},
            {"codec_type": "audio", "codec_name": "aac", "bit_rate": "128000"},
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080,
             "avg_frame_rate": "30000/1001", "r_frame_rate": "30/1", "duration": "9.5", "bit_rate": "5000000"},
            {"codec_type": "video", "codec_name": "mjpeg", "width": 400, "height": 300}
        ],
        "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "10.023220", "bit_rate": "5200000"}
    })");
    // The expected string fixes the order of keys as well as their values, so any reordering in
    // to_json fails here.
    EXPECT_EQ(answer,
        R"({"path":"in.mp4","formatName":"mov,mp4,m4a,3gp,3g2,mj2","durationSeconds":10.02322,"sizeBytes":1234,)"
        R"("width":1920,"height":1080,"frameRate":29.97002997002997,"videoCodec":"h264","audioCodec":"aac",)"
        R"("videoBitrateBps":5000000,"audioBitrateBps":128000})");
}

TEST(ProbeReport, FallbacksAndMembersOfTheWrongShape)
{
    struct Case {
        char const* name;
        char const* report;
        char const* answer;
    };
    // Worked numbers from the cases: 24/0 gives no value, so r_frame_rate 24000/1001 yields
    // 23.976023976023978. A height of 4294967297 is 2^32 + 1, and keeping the low 32 bits leaves
    // 1. In the non-finite case the container's inf duration is still chosen over the stream's 2
    // and is then written as null, so a non-finite value does not trigger a fallback.
    Case const cases[] = {
        { "no format: duration and bit rate from the video stream only",
            R"({"streams":[{"codec_type":"video","duration":"2.5","bit_rate":"900"}]})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":2.5,"sizeBytes":1234,"width":null,"height":null,"frameRate":null,"videoCodec":null,"audioCodec":null,"videoBitrateBps":900,"audioBitrateBps":null})" },
        { "N/A duration and 0/0 frame rate fall back; audio-only bit rate is the container's",
            R"({"format":{"duration":"N/A","bit_rate":"+64000"},"streams":[{"codec_type":"video","duration":"3","avg_frame_rate":"0/0","r_frame_rate":"25/1"}]})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":3.0,"sizeBytes":1234,"width":null,"height":null,"frameRate":25.0,"videoCodec":null,"audioCodec":null,"videoBitrateBps":64000,"audioBitrateBps":null})" },
        { "a zero denominator gives no value, so r_frame_rate is used",
            R"({"streams":[{"codec_type":"video","avg_frame_rate":"24/0","r_frame_rate":"24000/1001"}]})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":null,"sizeBytes":1234,"width":null,"height":null,"frameRate":23.976023976023978,"videoCodec":null,"audioCodec":null,"videoBitrateBps":null,"audioBitrateBps":null})" },
        { "audio only: the container's bit rate stands for video, never for audio",
            R"({"format":{"format_name":"mp3","duration":"1.0","bit_rate":"64000"},"streams":[{"codec_type":"audio","codec_name":"mp3"}]})",
            R"({"path":"in.mp4","formatName":"mp3","durationSeconds":1.0,"sizeBytes":1234,"width":null,"height":null,"frameRate":null,"videoCodec":null,"audioCodec":"mp3","videoBitrateBps":64000,"audioBitrateBps":null})" },
        { "codec_type is compared case-sensitively",
            R"({"streams":[{"codec_type":"Video","codec_name":"h264","width":10}]})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":null,"sizeBytes":1234,"width":null,"height":null,"frameRate":null,"videoCodec":null,"audioCodec":null,"videoBitrateBps":null,"audioBitrateBps":null})" },
        { "wrong JSON types count as absent",
            R"({"format":{"format_name":5,"duration":10.5,"bit_rate":128000},"streams":[{"codec_type":"video","codec_name":null,"width":"1920","height":1080.0,"avg_frame_rate":25,"bit_rate":"-1"},{"codec_type":"audio","bit_rate":"128000 "}]})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":null,"sizeBytes":1234,"width":null,"height":null,"frameRate":null,"videoCodec":null,"audioCodec":null,"videoBitrateBps":null,"audioBitrateBps":null})" },
        { "negative width is absent; a width beyond 32 bits keeps its low bits",
            R"({"streams":[{"codec_type":"video","width":-1,"height":4294967297}]})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":null,"sizeBytes":1234,"width":null,"height":1,"frameRate":null,"videoCodec":null,"audioCodec":null,"videoBitrateBps":null,"audioBitrateBps":null})" },
        { "non-finite numbers are written as null",
            R"({"format":{"duration":"inf"},"streams":[{"codec_type":"video","duration":"2","avg_frame_rate":"nan"}]})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":null,"sizeBytes":1234,"width":null,"height":null,"frameRate":null,"videoCodec":null,"audioCodec":null,"videoBitrateBps":null,"audioBitrateBps":null})" },
        { "a report that is not an object, or streams that are not an array",
            R"({"format":[1],"streams":{"codec_type":"video"}})",
            R"({"path":"in.mp4","formatName":null,"durationSeconds":null,"sizeBytes":1234,"width":null,"height":null,"frameRate":null,"videoCodec":null,"audioCodec":null,"videoBitrateBps":null,"audioBitrateBps":null})" },
    };
    // Each case's name is streamed into the failure message, so a mismatch names the rule it
    // breaks.
    for (auto const& c : cases)
        EXPECT_EQ(condensed(c.report), c.answer) << c.name;
    // A top-level array has no format or streams members, so it condenses exactly like an empty
    // object instead of failing.
    EXPECT_EQ(condensed("[]"), condensed("{}"));
}

TEST(MediaProbe, ReportsRealFilesAsFfprobeSeesThem)
{
    // With the variable cleared, the tool resolves to the bare name ffprobe, so this test needs a
    // real ffprobe that can be run by that name.
    ScopedEnv env("ZORV_FFPROBE_PATH", std::nullopt);

    auto video = media_fixture(MediaFixture::H264Aac).string();
    auto probe = media_probe(video);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->path, video);
    // size_bytes must equal the fixture's size on disk, not any size reported by ffprobe.
    EXPECT_EQ(probe->size_bytes, fs::file_size(video));
    EXPECT_EQ(probe->format_name, "mov,mp4,m4a,3gp,3g2,mj2");
    ASSERT_TRUE(probe->duration_seconds);
    // The fixture lasts about one second; the 0.1 margin leaves room for the exact value the
    // container reports.
    EXPECT_NEAR(*probe->duration_seconds, 1.0, 0.1);
    EXPECT_EQ(probe->width, 160u);
    EXPECT_EQ(probe->height, 120u);
    EXPECT_EQ(probe->frame_rate, 25.0);
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_codec, "aac");
    EXPECT_TRUE(probe->video_bitrate_bps);
    EXPECT_TRUE(probe->audio_bitrate_bps);

    auto audio = media_probe(media_fixture(MediaFixture::AudioOnly).string());
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_FALSE(audio->width);
    EXPECT_FALSE(audio->height);
    EXPECT_FALSE(audio->frame_rate);
    EXPECT_FALSE(audio->video_codec);
    EXPECT_EQ(audio->audio_codec, "aac");
    // The audio-only file still reports a video bit rate, taken from the container as in the
    // audio-only condensing case.
    EXPECT_TRUE(audio->video_bitrate_bps) << "the container's bit rate";

    auto avi = media_probe(media_fixture(MediaFixture::Mpeg4Avi).string());
    ASSERT_TRUE(avi) << avi.error();
    EXPECT_EQ(avi->format_name, "avi");
    EXPECT_EQ(avi->video_codec, "mpeg4");
    EXPECT_FALSE(avi->audio_codec);
}

TEST(MediaProbe, AnswersThePathAsGiven)
{
    ScopedEnv env("ZORV_FFPROBE_PATH", std::nullopt);
    auto fixture = media_fixture(MediaFixture::H264Silent);
    // This path enters the fixture folder through "." and "..". The check below expects this exact
    // string back, unchanged and not made canonical.
    auto roundabout = (fixture.parent_path() / "." / ".." / fixture.parent_path().filename() / fixture.filename()).string();
    auto probe = media_probe(roundabout);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(to_json(*probe)["path"], roundabout);
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_FALSE(probe->audio_codec);
}

TEST(MediaProbe, Failures)
{
    TempDir folder;
    ScopedEnv probe_env("ZORV_FFPROBE_PATH", std::nullopt);

    auto missing = (folder / "missing.mp4").string();
    EXPECT_EQ(media_probe(missing).error(), "File not found: " + missing);
    // A directory is reported as not found, just like a missing path, so it never reaches ffprobe.
    EXPECT_EQ(media_probe(folder.path().string()).error(), "File not found: " + folder.path().string());

    // The real ffprobe rejects an empty file; its standard error is passed on
    // whole, line break included.
    auto empty = media_fixture(MediaFixture::Empty).string();
    auto rejected = media_probe(empty);
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("ffprobe failed: ")) << rejected.error();
    EXPECT_TRUE(rejected.error().ends_with(empty + ": Invalid data found when processing input\n")) << rejected.error();

    auto video = media_fixture(MediaFixture::H264Aac).string();
    {
        ScopedEnv env("ZORV_FFPROBE_PATH", (folder / "no-ffprobe").string());
        // A tool path that does not exist gives the spawn error with the OS error number, and the
        // message does not include the path that was tried.
        EXPECT_EQ(media_probe(video).error(), "Failed to run ffprobe: No such file or directory (os error 2)");
    }
    {
        // Standard output that is not JSON fails with the parse-error prefix instead of being
        // condensed.
        auto tool = write_fake_tool(folder.path(), "ffprobe-text", "echo 'not json'");
        ScopedEnv env("ZORV_FFPROBE_PATH", tool.string());
        auto answer = media_probe(video);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Invalid ffprobe JSON: ")) << answer.error();
    }
    {
        // The script writes a line holding the invalid byte \377 to standard error and exits 1.
        // The expected message keeps the trailing newline and replaces the byte rather than
        // passing it through raw.
        auto tool = write_fake_tool(folder.path(), "ffprobe-fails", "printf 'bad \\377 input\\n' >&2; exit 1");
        ScopedEnv env("ZORV_FFPROBE_PATH", tool.string());
        EXPECT_EQ(media_probe(video).error(), "ffprobe failed: bad \xEF\xBF\xBD input\n");
    }
}

// Found by fuzzing: the JSON reader refuses a number beyond the range of a
// double with an error of its own kind, which used to escape the probe.
TEST(MediaProbe, ANumberBeyondTheDoubleRangeIsInvalidJson)
{
    // read_probe_report parses raw text for a given path and size. 3E332 is beyond the range of a
    // double, and the library's out_of_range text is wrapped with the same prefix used for a
    // syntax error.
    EXPECT_EQ(read_probe_report("in.mp4", 1, R"({"format":{"duration":"5"},"streams":[{"width":3E332}]})").error(),
        "Invalid ffprobe JSON: [json.exception.out_of_range.406] number overflow parsing '3E332'");

    TempDir folder;
    // The same overflow is reached through a full media_probe run, with a fake tool printing the
    // oversized number.
    auto tool = write_fake_tool(folder.path(), "ffprobe-overflow", "echo '{\"format\":{\"bit_rate\":1e400}}'");
    ScopedEnv env("ZORV_FFPROBE_PATH", tool.string());
    EXPECT_EQ(media_probe(media_fixture(MediaFixture::H264Aac).string()).error(),
        "Invalid ffprobe JSON: [json.exception.out_of_range.406] number overflow parsing '1e400'");
}

TEST(MediaProbe, PassesExactlyTheSpecifiedArguments)
{
    TempDir folder;
    auto log = folder / "arguments";
    // The fake tool writes each argument it receives on its own line to the log and prints {}, so
    // the run both records its command line and succeeds.
    auto tool = write_fake_tool(folder.path(), "ffprobe", "printf '%s\\n' \"$@\" > '" + log.string() + "'; echo '{}'");
    ScopedEnv env("ZORV_FFPROBE_PATH", tool.string());
    auto video = media_fixture(MediaFixture::H264Aac).string();
    auto probe = media_probe(video);
    ASSERT_TRUE(probe) << probe.error();
    // The media path arrives as one final argument after -v error -print_format json -show_format
    // -show_streams, with nothing added or split.
    EXPECT_EQ(zorv::test::read_file(log), "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\n" + video + "\n");
    // An empty report leaves every member null except path and sizeBytes, which come from the call
    // and the file system rather than from ffprobe.
    EXPECT_EQ(to_json(*probe).dump(), R"({"path":")" + video + R"(","formatName":null,"durationSeconds":null,"sizeBytes":)"
            + std::to_string(fs::file_size(video)) + R"(,"width":null,"height":null,"frameRate":null,"videoCodec":null,"audioCodec":null,"videoBitrateBps":null,"audioBitrateBps":null})");
}

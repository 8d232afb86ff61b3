/*
 * Tests the encode and poster path helpers, the seek time chosen from a probed duration, and
 * poster extraction through ffmpeg. Output paths sit in a zorvupload-encode folder under TMPDIR
 * and are named from a trimmed job id. ScopedEnv sets or clears TMPDIR and the ZORV_FFMPEG_PATH
 * and ZORV_FFPROBE_PATH overrides for one scope, so some tests run the real tools and others a
 * fake ffmpeg script from write_fake_tool that logs its arguments or fails on purpose. Extraction
 * makes the output folder, probes the input, then runs ffmpeg and checks that the image was
 * written.
 */
#include "commands/media/media_commands.h"
#include "commands/media/poster.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

using namespace zorv::media;
using zorv::test::MediaFixture;
using zorv::test::media_fixture;
using zorv::test::read_file;
using zorv::test::ScopedEnv;
using zorv::test::TempDir;
using zorv::test::write_fake_tool;
namespace fs = std::filesystem;

TEST(OutputPaths, NameTheJobsFilesInTheEncodeFolder)
{
    TempDir temp;
    // Points TMPDIR at the test folder for this scope, so the encode folder is made inside it.
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    auto folder = temp / "zorvupload-encode";

    auto master = media_encode_output_path("job-42");
    ASSERT_TRUE(master) << master.error();
    EXPECT_EQ(*master, (folder / "job-42.mp4").string());
    // Asking for the path creates the folder.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(*master)) << "only named, never created";

    auto poster = media_poster_output_path("job-42");
    ASSERT_TRUE(poster) << poster.error();
    // The poster sits beside the master, named with a -poster.jpg suffix.
    EXPECT_EQ(*poster, (folder / "job-42-poster.jpg").string());

    // Blanks around the id make no difference, and asking again leaves the
    // existing folder and what it holds alone.
    std::ofstream(folder / "keep.txt") << "kept";
    // Trimming also removes Unicode blanks such as the ideographic space, not only ASCII ones.
    EXPECT_EQ(media_encode_output_path(" \tjob-42\u3000\n"), master);
    EXPECT_EQ(media_poster_output_path("job-42 "), poster);
    EXPECT_EQ(read_file(folder / "keep.txt"), "kept");
}

TEST(OutputPaths, RefuseIdsThatAreNotOneFileName)
{
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL of a\0b, which a plain character literal would cut
    // short. The refused ids are blank ones, . and .., anything holding a forward or back slash, a
    // drive-like colon, and a NUL.
    for (std::string id : { ""s, "   "s, "\t\n"s, ".."s, "."s, " .. "s, "../escape"s, "a/b"s, "a\\b"s, "c:"s, "a\0b"s }) {
        EXPECT_EQ(media_encode_output_path(id).error(), "jobId is required") << id;
        EXPECT_EQ(media_poster_output_path(id).error(), "jobId is required") << id;
    }
    // Ids are checked before the folder is made.
    EXPECT_FALSE(fs::exists(temp / "zorvupload-encode")) << "no folder for a refused id";
}

TEST(OutputPaths, EncodeFolderThatCannotBeCreated)
{
    TempDir temp;
    // A regular file where the folder should go makes its creation fail with ENOTDIR.
    std::ofstream(temp / "zorvupload-encode") << "a file in the way";
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    auto master = media_encode_output_path("job");
    ASSERT_FALSE(master);
    EXPECT_EQ(master.error(), "Failed to create encode dir: Not a directory (os error 20)");
}

TEST(Poster, SeekTimeFollowsTheDuration)
{
    struct Case {
        std::optional<double> duration;
        char const* seek;
    };
    // Five seconds or more, infinity and NaN all seek to 5. Above 0.25 and below 5 the seek is 15
    // % of the duration in three decimals, raised to at least 0.100: 4.999 gives 0.74985, written
    // 0.750, and 0.6 gives 0.09, raised to 0.100. At or below 0.25, and with no duration, the seek
    // is 0.
    Case const cases[] = {
        { 10.0, "5" },
        { 5.0, "5" },
        { 4.999, "0.750" },
        { 2.0, "0.300" },
        { 0.6, "0.100" },
        { 0.26, "0.100" },
        { 0.25, "0" },
        { 0.2, "0" },
        { 0.0, "0" },
        { -3.0, "0" },
        { std::nullopt, "0" },
        { std::numeric_limits<double>::infinity(), "5" },
        { std::numeric_limits<double>::quiet_NaN(), "5" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(poster_seek_time(c.duration), c.seek) << (c.duration ? std::to_string(*c.duration) : "none");
}

TEST(Poster, ExtractsA400PixelWideFrameIntoANewFolder)
{
    // Clearing both overrides makes extraction use the real tools.
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", std::nullopt);
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    // Neither parent folder exists before extraction, so extraction must create them.
    auto output = (folder / "not/yet/poster.jpg").string();

    auto answer = media_extract_poster(media_fixture(MediaFixture::H264Aac).string(), output);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, output);

    // Probing the result shows a JPEG frame scaled to a width of 400, with its height following
    // the source's aspect.
    auto poster = media_probe(output);
    ASSERT_TRUE(poster) << poster.error();
    EXPECT_EQ(poster->video_codec, "mjpeg");
    EXPECT_EQ(poster->width, 400u);
    EXPECT_EQ(poster->height, 300u);

    // A second extraction overwrites the image and answers the path as given.
    auto roundabout = (folder / "not/./yet/poster.jpg").string();
    answer = media_extract_poster(media_fixture(MediaFixture::Mpeg4Avi).string(), roundabout);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, roundabout);
}

TEST(Poster, PassesTheSeekBeforeTheInput)
{
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    auto log = folder / "arguments";
    // The fake ffmpeg writes each argument on its own line and records what its standard input
    // points to. It then writes a small file at its last argument, so extraction finds an image.
    auto tool = write_fake_tool(folder.path(), "ffmpeg",
        "printf '%s\\n' \"$@\" > '" + log.string() + "'; readlink /proc/self/fd/0 > '" + log.string() + ".stdin';"
        "for last; do :; done; echo jpeg > \"$last\"");
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", tool.string());
    auto input = media_fixture(MediaFixture::H264Aac).string();
    auto output = (folder / "p.jpg").string();
    // Only ffprobe is real here, so the fixture's probed duration drives the seek.
    ASSERT_TRUE(media_extract_poster(input, output));
    // The one-second fixture is grabbed 15 % in.
    EXPECT_EQ(read_file(log), "-hide_banner\n-loglevel\nerror\n-y\n-ss\n0.150\n-i\n" + input
            + "\n-frames:v\n1\n-q:v\n3\n-vf\nscale=400:-2\n" + output + "\n");
    // ffmpeg reads keys from its standard input; it must not get ours.
    EXPECT_EQ(read_file(log.string() + ".stdin"), "/dev/null\n");
}

TEST(Poster, Failures)
{
    ScopedEnv ffprobe("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir folder;
    auto trace = folder / "ffmpeg-ran";
    auto input = media_fixture(MediaFixture::H264Aac).string();
    auto output = (folder / "p.jpg").string();

    struct Case {
        char const* name;
        std::string script;
        std::string error;
    };
    Case const cases[] = {
        { "exit 0 without an image", "exit 0", "Poster file was not created" },
        { "exit 1", "exit 1", "ffmpeg poster extraction failed" },
        { "killed", "kill -9 $$", "ffmpeg poster extraction failed" },
    };
    // Each case replaces the fake ffmpeg. A clean exit without writing the image is reported as
    // such, while a nonzero exit and a kill by signal share one message.
    for (auto const& c : cases) {
        auto tool = write_fake_tool(folder.path(), "ffmpeg", c.script);
        ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", tool.string());
        auto answer = media_extract_poster(input, output);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }

    // From here on the fake ffmpeg only leaves a trace file, which later shows whether any call
    // ran it.
    auto tool = write_fake_tool(folder.path(), "ffmpeg", "touch '" + trace.string() + "'");
    ScopedEnv ffmpeg("ZORV_FFMPEG_PATH", tool.string());
    auto missing = (folder / "missing.mp4").string();
    // A missing input and a directory input get the same message, with the path as given.
    EXPECT_EQ(media_extract_poster(missing, output).error(), "Input file not found: " + missing);
    EXPECT_EQ(media_extract_poster(folder.path().string(), output).error(), "Input file not found: " + folder.path().string());

    // Writing the image over the video itself would destroy the source.
    auto source = folder / "source.mp4";
    fs::copy_file(input, source);
    auto original = read_file(source);
    // The ./ spelling still names the source, so the output is recognised as the input and the
    // video is left unchanged.
    EXPECT_EQ(media_extract_poster(source.string(), (folder / "." / "source.mp4").string()).error(), "Output path is the input file");
    EXPECT_EQ(read_file(source), original);

    // A plain file used as a parent folder makes creating the poster folder fail with ENOTDIR.
    std::ofstream(folder / "blocker") << "x";
    EXPECT_EQ(media_extract_poster(input, (folder / "blocker/sub/p.jpg").string()).error(),
        "Create poster dir failed: Not a directory (os error 20)");

    // A source that ffprobe rejects fails with the probe's message before
    // ffmpeg starts, after the output folder has been made.
    auto rejected = media_extract_poster(media_fixture(MediaFixture::Empty).string(), (folder / "made/p.jpg").string());
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("ffprobe failed: ")) << rejected.error();
    EXPECT_TRUE(fs::is_directory(folder / "made"));
    // No call since the trace tool was installed has started ffmpeg.
    EXPECT_FALSE(fs::exists(trace));

    // An override naming a file that does not exist fails at spawn with ENOENT.
    ScopedEnv no_ffmpeg("ZORV_FFMPEG_PATH", (folder / "no-ffmpeg").string());
    EXPECT_EQ(media_extract_poster(input, output).error(), "Failed to run ffmpeg for poster: No such file or directory (os error 2)");
}

/*
 * Checks how a media tool's executable is chosen and how the ffmpeg version banner is read.
 * resolve_media_tool_from takes an environment variable, a bare tool name and an optional
 * executable folder. A non-blank variable wins, then resources/ffmpeg/<name>.exe under the folder
 * if anything exists there, and otherwise the bare name. media_ffmpeg_version runs the ffmpeg
 * chosen through ZORV_FFMPEG_PATH, and fake shell tools pin its answers and failures.
 */
#include "commands/media/media_commands.h"
#include "commands/media/tools.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zorv::media;
using zorv::test::ScopedEnv;
using zorv::test::TempDir;
using zorv::test::write_fake_tool;
namespace fs = std::filesystem;

namespace {

constexpr char const* ffmpeg_variable = "ZORV_FFMPEG_PATH";

}

TEST(ResolveMediaTool, EnvironmentValueWinsWhenItHoldsText)
{
    TempDir executable_folder;
    // A directory, not a file, stands at the resource path. Every fallback case below therefore
    // also shows that existence alone makes the resource copy count.
    fs::create_directories(executable_folder / "resources/ffmpeg/ffmpeg.exe");
    auto resource_copy = (executable_folder / "resources/ffmpeg/ffmpeg.exe").string();

    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    // Whitespace at either end is trimmed, including Unicode spaces such as U+3000 and U+00A0. A
    // value that is empty, blank after trimming, or not valid UTF-8 is handled like an unset
    // variable.
    Case const cases[] = {
        { "/opt/tools/ffmpeg", "/opt/tools/ffmpeg" },
        // Trimmed, and no check that anything exists there.
        { "  \t/no/such/ffmpeg \n", "/no/such/ffmpeg" },
        { "\u3000relative/ffmpeg\u00a0", "relative/ffmpeg" },
        // Blank or not valid Unicode: as if unset, so the resource copy wins.
        { "   \t ", resource_copy },
        { "", resource_copy },
        { "/opt/\xff\xfe/ffmpeg", resource_copy },
        { std::nullopt, resource_copy },
    };
    for (auto const& c : cases) {
        ScopedEnv env(ffmpeg_variable, c.value);
        // For the unset case the failure message prints <unset>, since there is no text to show.
        EXPECT_EQ(resolve_media_tool_from(ffmpeg_variable, "ffmpeg", executable_folder.path()), c.expected)
            << (c.value ? *c.value : "<unset>");
    }
}

TEST(ResolveMediaTool, ResourceCopyCountsWhenAnythingStandsThere)
{
    ScopedEnv env("ZORV_FFPROBE_PATH", std::nullopt);
    TempDir executable_folder;
    auto copy = executable_folder / "resources/ffmpeg/ffprobe.exe";

    // With nothing at the resource path, or with no executable folder given at all, the answer is
    // the bare tool name.
    EXPECT_EQ(resolve_media_tool_from("ZORV_FFPROBE_PATH", "ffprobe", executable_folder.path()), "ffprobe");
    EXPECT_EQ(resolve_media_tool_from("ZORV_FFPROBE_PATH", "ffprobe", std::nullopt), "ffprobe");

    fs::create_directories(copy.parent_path());
    // A script named ffprobe.exe now stands in the resource folder, so its full path replaces the
    // bare name.
    write_fake_tool(copy.parent_path(), "ffprobe.exe", "exit 0");
    EXPECT_EQ(resolve_media_tool_from("ZORV_FFPROBE_PATH", "ffprobe", executable_folder.path()), copy.string());

    // A folder in its place is chosen all the same: the lookup tests existence only.
    fs::remove(copy);
    fs::create_directory(copy);
    EXPECT_EQ(resolve_media_tool_from("ZORV_FFPROBE_PATH", "ffprobe", executable_folder.path()), copy.string());
}

TEST(ResolveMediaTool, FallsBackToTheBareNameBesideThisExecutable)
{
    // The test binaries have no resource folder beside them.
    ScopedEnv env("ZORV_FFPROBE_PATH", std::nullopt);
    EXPECT_EQ(resolve_media_tool("ZORV_FFPROBE_PATH", "ffprobe"), "ffprobe");
}

TEST(MediaFfmpegVersion, AnswersTheFirstLineOfTheRealBanner)
{
    ScopedEnv env(ffmpeg_variable, std::nullopt);
    auto version = media_ffmpeg_version();
    ASSERT_TRUE(version) << version.error();
    // This needs a real ffmpeg. Only the first banner line is kept, so the answer holds no line
    // feed.
    EXPECT_TRUE(version->starts_with("ffmpeg version ")) << *version;
    EXPECT_EQ(version->find('\n'), std::string::npos);
}

TEST(MediaFfmpegVersion, ShapesTheAnswerFromStandardOutputOnly)
{
    struct Case {
        char const* body;
        std::string expected;
    };
    // Only the first line of standard output is kept, trimmed of spaces, tabs and the carriage
    // return; text with no line feed is kept whole. When standard output is empty the answer is
    // ffmpeg, and an invalid byte is replaced. The sixth case shows the tool gets exactly one
    // argument, -version.
    Case const cases[] = {
        { "printf 'ffmpeg version 9.9 \\r\\nsecond line\\n'", "ffmpeg version 9.9" },
        { "printf '  spaced first  \\t\\r\\n'", "spaced first" },
        { "printf 'no line feed at all  '", "no line feed at all" },
        { "echo 'ignored' >&2", "ffmpeg" },
        { "printf 'bad \\377 byte\\n'", "bad \xEF\xBF\xBD byte" },
        { "[ \"$1\" = -version ] && echo \"got $# argument: $1\"", "got 1 argument: -version" },
        // Nothing to read: standard input is the null device, not ours.
        { "readlink /proc/self/fd/0", "/dev/null" },
    };
    TempDir folder;
    for (auto const& c : cases) {
        auto tool = write_fake_tool(folder.path(), "ffmpeg", c.body);
        ScopedEnv env(ffmpeg_variable, tool.string());
        auto version = media_ffmpeg_version();
        ASSERT_TRUE(version) << c.body << ": " << version.error();
        EXPECT_EQ(*version, c.expected) << c.body;
    }
}

TEST(MediaFfmpegVersion, Failures)
{
    TempDir folder;
    struct Case {
        char const* body;
        std::string expected;
    };
    // A nonzero exit fails even when a banner was printed, and a process killed by signal 9 is
    // reported as status -9.
    Case const cases[] = {
        { "echo 'ffmpeg version 1'; exit 1", "ffmpeg exited with status 1" },
        { "kill -9 $$", "ffmpeg exited with status -9" },
    };
    for (auto const& c : cases) {
        auto tool = write_fake_tool(folder.path(), "ffmpeg", c.body);
        ScopedEnv env(ffmpeg_variable, tool.string());
        auto version = media_ffmpeg_version();
        ASSERT_FALSE(version) << c.body;
        EXPECT_EQ(version.error(), c.expected);
    }

    auto missing = (folder / "missing-ffmpeg").string();
    // The variable is padded with spaces, and the error names the trimmed path.
    ScopedEnv env(ffmpeg_variable, "  " + missing + "  ");
    auto version = media_ffmpeg_version();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), "Failed to run ffmpeg at " + missing + ": No such file or directory (os error 2)");
}

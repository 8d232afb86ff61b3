/*
 * Exercises the media file commands both through the bridge, where `call` answers JSON text or an
 * error string, and directly through the zorv::media functions. Range reads check the length
 * before opening the file, answer the bytes as a JSON array of numbers, and fail rather than
 * return fewer bytes. File size follows symlinks and uses the path as given. Copy trims its paths,
 * replaces an existing file and keeps the source's permissions. Data URLs base64 a whole file
 * under a size cap. Each test writes its inputs into its own TempDir.
 */
#include "commands/media/file_commands.h"
#include "support/bridge_harness.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using zorv::bridge::Json;
using zorv::test::call;
using zorv::test::pattern_bytes;
using zorv::test::read_file;
using zorv::test::TempDir;
using zorv::test::write_bytes;

namespace {

// Builds the argument object media_read_file_range expects; offset and length stay unsigned 64-bit
// so a case can go past any signed file offset.
Json range_args(std::string const& path, std::uint64_t offset, std::uint64_t length)
{
    return Json { { "path", path }, { "offset", offset }, { "length", length } };
}

}

TEST(FileReadRange, AnswersExactlyTheRangeAsNumbers)
{
    TempDir folder;
    write_bytes(folder / "ten", std::string("\x00\x01\x09\x0a\x63\x64\xfe\xff\x80\x7f", 10));
    auto const path = (folder / "ten").string();

    // A value is the exact JSON text of the answer; an unexpected one is the exact error message.
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        std::expected<std::string, std::string> answer;
    };
    // The file holds ten bytes, so 8+2 ends exactly at its end while 8+3 and 20+1 run past it and
    // fail instead of answering fewer bytes. The last offset is 2^63, one past the largest signed
    // 64-bit offset, so the seek itself is refused with EINVAL.
    Case const cases[] = {
        { 0, 10, "[0,1,9,10,99,100,254,255,128,127]" },
        { 8, 2, "[128,127]" },
        { 9, 1, "[127]" },
        { 8, 3, std::unexpected("Read failed: failed to fill whole buffer") },
        { 20, 1, std::unexpected("Read failed: failed to fill whole buffer") },
        { 9223372036854775808u, 1, std::unexpected("Seek failed: Invalid argument (os error 22)") },
    };
    for (auto const& c : cases) {
        auto answer = call("media_read_file_range", range_args(path, c.offset, c.length));
        // Streams the offset and length so a failing case can be told apart from the others.
        EXPECT_EQ(answer, c.answer) << c.offset << "+" << c.length;
    }
}

TEST(FileReadRange, LengthIsCheckedBeforeTheFileIsTouched)
{
    TempDir folder;
    auto const missing = (folder / "missing").string();
    // The file does not exist, so these two length errors prove validation runs before the open:
    // zero is refused, and 67108865 is one byte over the 64 MiB (67108864) limit.
    EXPECT_EQ(call("media_read_file_range", range_args(missing, 0, 0)), std::unexpected("length must be greater than 0"));
    EXPECT_EQ(call("media_read_file_range", range_args(missing, 0, 67108865)), std::unexpected("length exceeds 64 MiB per read"));
    EXPECT_EQ(call("media_read_file_range", range_args(missing, 0, 1)), std::unexpected("Open failed: No such file or directory (os error 2)"));
    // Opening a directory succeeds; the failure comes from the read, with EISDIR.
    EXPECT_EQ(call("media_read_file_range", range_args(folder.path().string(), 0, 1)), std::unexpected("Read failed: Is a directory (os error 21)"));
}

TEST(FileReadRange, LargestRangeIsReadAndEncodedWhole)
{
    TempDir folder;
    // Five extra bytes let the full 64 MiB range start at a nonzero offset and end exactly at the
    // end of the file.
    auto const bytes = pattern_bytes(67108864 + 5);
    write_bytes(folder / "big", bytes);
    auto range = zorv::media::media_read_file_range((folder / "big").string(), 5, 67108864);
    ASSERT_TRUE(range) << range.error();
    ASSERT_EQ(range->size(), 67108864u);
    // Compares against the written pattern shifted by the offset of 5.
    EXPECT_TRUE(std::equal(range->data(), range->data() + range->size(), reinterpret_cast<std::uint8_t const*>(bytes.data()) + 5));

    // Through the bridge the same range arrives as JSON text that reads back
    // as the very same numbers. (A JSON reader building a node per number
    // would take far longer than the encoding; this reads the text directly.)
    auto answer = call("media_read_file_range", range_args((folder / "big").string(), 5, 67108864));
    ASSERT_TRUE(answer) << answer.error();
    auto const& text = *answer;
    ASSERT_TRUE(text.starts_with('[') && text.ends_with(']'));
    std::size_t index = 0;
    std::size_t mismatches = 0;
    unsigned value = 0;
    // Starts past the opening bracket. Digits build the current number, and each comma or the
    // closing bracket ends one value, which is compared with the byte at the same position in the
    // range.
    for (std::size_t at = 1; at < text.size(); ++at) {
        char const c = text[at];
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            continue;
        }
        ASSERT_TRUE(c == ',' || c == ']') << "unexpected character at " << at;
        // Counting keeps a bad encoding to one failure instead of one per byte.
        mismatches += value != static_cast<std::uint8_t>(bytes[5 + index]);
        ++index;
        value = 0;
    }
    // Every byte of the range appeared exactly once in the text.
    EXPECT_EQ(index, 67108864u);
    EXPECT_EQ(mismatches, 0u);
}

TEST(FileSize, AnswersTheSizeOrTheStatFailure)
{
    TempDir folder;
    write_bytes(folder / "seven", "1234567");
    // The link points at the seven-byte file, so the size answered for it is the target's.
    std::filesystem::create_symlink(folder / "seven", folder / "link");
    EXPECT_EQ(call("media_file_size_bytes", Json { { "path", (folder / "seven").string() } }), "7");
    EXPECT_EQ(call("media_file_size_bytes", Json { { "path", (folder / "link").string() } }), "7");
    // The path is used exactly as given, so surrounding spaces name another file.
    EXPECT_EQ(call("media_file_size_bytes", Json { { "path", " " + (folder / "seven").string() } }),
        std::unexpected("Stat failed: No such file or directory (os error 2)"));
}

TEST(FileCopy, CopiesTrimmedPathsOverAnExistingFile)
{
    TempDir folder;
    // Just over 3 MiB, smaller than the 5 MiB destination already present, so a copy that did not
    // truncate would leave trailing 'o' bytes and fail the comparison.
    auto const bytes = pattern_bytes(3 * 1024 * 1024 + 1);
    write_bytes(folder / "master.mp4", bytes);
    ::chmod((folder / "master.mp4").c_str(), 0640);
    write_bytes(folder / "copy.mp4", std::string(5 * 1024 * 1024, 'o'));

    // The source has leading spaces and a trailing no-break space, the destination a leading tab
    // and a trailing space; all of these are trimmed before use, unlike in the size command.
    auto answer = call("media_copy_file", Json { { "sourcePath", "  " + (folder / "master.mp4").string() + "\u00a0" }, { "destPath", "\t" + (folder / "copy.mp4").string() + " " } });
    ASSERT_TRUE(answer) << answer.error();
    // Success answers the JSON text null.
    EXPECT_EQ(*answer, "null");
    EXPECT_TRUE(read_file(folder / "copy.mp4") == bytes);
    // The 0640 set on the source must carry over to the replaced destination.
    EXPECT_EQ(std::filesystem::status(folder / "copy.mp4").permissions(), std::filesystem::status(folder / "master.mp4").permissions());
}

TEST(FileCopy, Failures)
{
    TempDir folder;
    write_bytes(folder / "source", "bytes");
    auto const source = (folder / "source").string();
    struct Case {
        std::string source;
        std::string dest;
        std::string failure;
    };
    // Blank paths, including one made only of an em space, are rejected as missing. An absent
    // source, a directory source, a destination in a folder that does not exist and a character
    // device each surface the operating system error.
    Case const cases[] = {
        { source, "   ", "source and destination paths are required" },
        { "\u2003", (folder / "dest").string(), "source and destination paths are required" },
        { (folder / "missing").string(), (folder / "dest").string(), "Copy failed: No such file or directory (os error 2)" },
        { folder.path().string(), (folder / "dest").string(), "Copy failed: Is a directory (os error 21)" },
        { source, (folder / "no" / "dest").string(), "Copy failed: No such file or directory (os error 2)" },
        // A device never ends; copying it would fill the disk.
        { "/dev/zero", (folder / "dest").string(), "Copy failed: Invalid argument (os error 22)" },
    };
    for (auto const& c : cases) {
        auto answer = call("media_copy_file", Json { { "sourcePath", c.source }, { "destPath", c.dest } });
        EXPECT_EQ(answer, std::unexpected(c.failure)) << c.source << " -> " << c.dest;
    }
    // No case, not even the refused device copy, leaves a destination file behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "dest"));
}

TEST(FileCopy, CopyOntoItselfKeepsTheFile)
{
    // Opening the destination for writing would truncate the source itself.
    TempDir folder;
    write_bytes(folder / "master.mp4", "the only copy");
    std::filesystem::create_symlink(folder / "master.mp4", folder / "alias.mp4");
    // Both the same path and a symlink to it must be recognised as the source, and its content
    // must survive.
    for (auto const* dest : { "master.mp4", "alias.mp4" }) {
        auto answer = call("media_copy_file", Json { { "sourcePath", (folder / "master.mp4").string() }, { "destPath", (folder / dest).string() } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(read_file(folder / "master.mp4"), "the only copy") << dest;
    }
}

TEST(FileDataUrl, EncodesTheWholeFile)
{
    TempDir folder;
    write_bytes(folder / "three", "Man");
    write_bytes(folder / "four", "Many");
    write_bytes(folder / "five", "Many!");
    // A discarded Json marks the mimeType key as left out entirely, as opposed to present but
    // null.
    auto data_url = [&](char const* name, Json mime) {
        Json args { { "path", (folder / name).string() } };
        if (!mime.is_discarded())
            args["mimeType"] = mime;
        auto answer = call("media_read_file_as_data_url", args);
        // The answer is a JSON string, so it is parsed to compare the bare URL; failures come back
        // prefixed so they show up in the comparison.
        return answer ? Json::parse(*answer).get<std::string>() : "failed: " + answer.error();
    };
    Json const absent(Json::value_t::discarded);
    // Three bytes encode to four characters with no padding, four bytes need two '=' and five
    // bytes need one.
    EXPECT_EQ(data_url("three", absent), "data:image/jpeg;base64,TWFu");
    EXPECT_EQ(data_url("four", absent), "data:image/jpeg;base64,TWFueQ==");
    EXPECT_EQ(data_url("five", absent), "data:image/jpeg;base64,TWFueSE=");
    // Null, empty and whitespace-only types all fall back to image/jpeg.
    for (auto const& mime : { Json(nullptr), Json(""), Json("  \t") })
        EXPECT_EQ(data_url("three", mime), "data:image/jpeg;base64,TWFu") << mime.dump();
    // A non-blank type is used as given, its surrounding spaces included.
    EXPECT_EQ(data_url("three", " image/png "), "data: image/png ;base64,TWFu");

    // All 256 byte values, so every character of the alphabet is exercised.
    std::string every_byte;
    for (int i = 0; i < 256; ++i)
        every_byte += static_cast<char>(i);
    // 48 bytes encode to exactly 64 characters, with no padding.
    EXPECT_EQ(zorv::media::base64_encode({ reinterpret_cast<std::uint8_t const*>(every_byte.data()), 48 }),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v");
    // The top six byte values bring out '+' and '/', the two symbols that letters and digits do
    // not cover.
    EXPECT_EQ(zorv::media::base64_encode({ reinterpret_cast<std::uint8_t const*>(every_byte.data()) + 250, 6 }), "+vv8/f7/");
}

TEST(FileDataUrl, SizeLimitsAndFailures)
{
    TempDir folder;
    // 5242880 bytes is 5 MiB, the largest file accepted; one more byte is refused.
    write_bytes(folder / "limit", std::string(5242880, '\xff'));
    write_bytes(folder / "over", std::string(5242881, '\xff'));
    write_bytes(folder / "empty", "");
    auto data_url = [&](std::string const& path) { return call("media_read_file_as_data_url", Json { { "path", path } }); };

    auto limit = data_url((folder / "limit").string());
    ASSERT_TRUE(limit) << limit.error();
    // 5242880 bytes make 1747626 full groups of three plus two left over, so 1747626*4 characters
    // and one padded group of 4 follow the prefix.
    EXPECT_EQ(Json::parse(*limit).get<std::string>().size(), std::string("data:image/jpeg;base64,").size() + 5242880 / 3 * 4 + 4);
    EXPECT_EQ(data_url((folder / "over").string()), std::unexpected("File too large for inline preview"));
    EXPECT_EQ(data_url((folder / "empty").string()), std::unexpected("File is empty"));
    // A missing file fails at stat, before any read, while a directory passes stat and fails only
    // when read.
    EXPECT_EQ(data_url((folder / "missing").string()), std::unexpected("Stat failed: No such file or directory (os error 2)"));
    EXPECT_EQ(data_url(folder.path().string()), std::unexpected("Read failed: Is a directory (os error 21)"));
}

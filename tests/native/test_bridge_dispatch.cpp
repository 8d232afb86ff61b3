/*
 * Drives the command dispatcher end to end. It covers unknown names, argument decoding for each
 * command, refused arguments that run nothing, task commands that run off the caller's thread,
 * compression progress that reaches the emitter, and exceptions that escape a task and become
 * failure text. Most checks go through the harness helper call. Given a Dispatcher, it returns the
 * answer together with answered_in_caller, which the tests read as whether the reply came within
 * the call itself; without one it returns just the answer. Error texts are compared whole, so
 * their wording and the order in which arguments are decoded are held in place by these tests.
 */
#include "bridge/task_answer.h"
#include "support/bridge_harness.h"
#include "support/http_test_server.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

using zorv::bridge::Answer;
using zorv::bridge::Dispatcher;
using zorv::bridge::Json;
using zorv::test::call;
using zorv::test::RecordingEmitter;
using zorv::test::TempDir;
using zorv::test::write_bytes;

// Names are matched exactly. A different case, a trailing space and the empty string are each
// refused, and the text quotes the name byte for byte, so "" yields "Command  not found" with two
// spaces.
TEST(BridgeDispatch, UnknownNamesAreRefusedAsSent)
{
    for (auto const* name : { "media_nope", "Media_Probe", "media_probe ", "" }) {
        RecordingEmitter emitter;
        Dispatcher dispatcher(emitter);
        auto result = call(dispatcher, name, Json::object());
        EXPECT_EQ(result.answer, std::unexpected("Command " + std::string(name) + " not found"));
        // A refusal is given back within the call, not later from a task thread.
        EXPECT_TRUE(result.answered_in_caller);
    }
}

// The offset must be a JSON integer from 0 to 18446744073709551615. The table covers both edges,
// -0, whole numbers written as floats (5.0, 1e3), negatives, strings, null, booleans, arrays and
// an absent key.
TEST(BridgeDispatch, UnsignedArgumentsAcceptOnlyJsonIntegersInRange)
{
    // A length of 0 is refused by the command itself, so reaching that text
    // shows that the offset was decoded; nothing is read either way.
    std::string const accepted = "length must be greater than 0";
    // Every refused offset shares this prefix. What follows depends on the kind of bad value, so
    // the loop checks only the prefix.
    std::string const refused = "invalid args `offset` for command `media_read_file_range`: ";
    struct Case {
        char const* offset_json; // nullptr: the key is absent
        bool accepted;
    };
    // 18446744073709551615 is the largest uint64_t and the next value overflows, so this pair sits
    // on the upper edge.
    Case const cases[] = {
        { "0", true },
        { "5", true },
        { "-0", true },
        { "18446744073709551615", true },
        { "18446744073709551616", false },
        { "5.0", false },
        { "1e3", false },
        { "1.5", false },
        { "-1", false },
        { "\"5\"", false },
        { "null", false },
        { "true", false },
        { "[5]", false },
        { nullptr, false },
    };
    for (auto const& c : cases) {
        // A length of 0 and a path that does not exist keep every case off the disk. The answer
        // can only be the length refusal (offset decoded) or an offset refusal.
        Json args { { "path", "/nonexistent" }, { "length", 0 } };
        if (c.offset_json)
            args["offset"] = Json::parse(c.offset_json);
        auto answer = call("media_read_file_range", args);
        ASSERT_FALSE(answer);
        if (c.accepted)
            EXPECT_EQ(answer.error(), accepted) << c.offset_json;
        else
            EXPECT_TRUE(answer.error().starts_with(refused)) << (c.offset_json ? c.offset_json : "absent") << ": " << answer.error();
    }
    // Checked whole for the absent key: the missing-key reason follows the per-argument prefix, so
    // the command is named twice.
    EXPECT_EQ(call("media_read_file_range", Json { { "path", "/nonexistent" }, { "length", 0 } }),
        std::unexpected(refused + "command media_read_file_range missing required key offset"));
}

TEST(BridgeDispatch, StringArgumentsAndTheirOrder)
{
    struct Case {
        char const* command;
        Json args;
        std::string failure;
    };
    // Each entry gives a command, its arguments and the exact refusal. In the first entry all
    // three arguments are wrong, yet only path, decoded first, is named. mimeType and contentType
    // take a string or null, keys are case-sensitive (jobid is not jobId), and NUL bytes are
    // refused even inside the nested request.
    Case const cases[] = {
        // Arguments are decoded in table order, so the first bad one is named.
        { "media_read_file_range", Json { { "length", "x" }, { "offset", -1 }, { "path", 5 } },
            "invalid args `path` for command `media_read_file_range`: invalid type: integer `5`, expected a string" },
        { "media_read_file_range", Json { { "path", "/p" }, { "offset", 0 }, { "length", 1.5 } },
            "invalid args `length` for command `media_read_file_range`: invalid type: floating point `1.5`, expected an unsigned 64-bit integer" },
        { "media_file_size_bytes", Json { { "path", nullptr } },
            "invalid args `path` for command `media_file_size_bytes`: invalid type: null, expected a string" },
        { "media_file_size_bytes", Json::object(),
            "invalid args `path` for command `media_file_size_bytes`: command media_file_size_bytes missing required key path" },
        // An argument object that is not an object lacks every key.
        { "media_file_size_bytes", Json::array({ "/p" }),
            "invalid args `path` for command `media_file_size_bytes`: command media_file_size_bytes missing required key path" },
        { "media_read_file_as_data_url", Json { { "path", "/p" }, { "mimeType", 5 } },
            "invalid args `mimeType` for command `media_read_file_as_data_url`: invalid type: integer `5`, expected a string or null" },
        { "media_put_file_range_to_presigned_url", Json { { "path", "/p" }, { "offset", 0 }, { "length", 1 }, { "uploadUrl", "http://x/" }, { "contentType", false } },
            "invalid args `contentType` for command `media_put_file_range_to_presigned_url`: invalid type: boolean `false`, expected a string or null" },
        { "media_put_file_range_to_presigned_url", Json { { "path", "/p" }, { "offset", 0 }, { "length", 1 } },
            "invalid args `uploadUrl` for command `media_put_file_range_to_presigned_url`: command media_put_file_range_to_presigned_url missing required key uploadUrl" },
        { "media_download_url_to_path", Json { { "url", "http://x/" } },
            "invalid args `destPath` for command `media_download_url_to_path`: command media_download_url_to_path missing required key destPath" },
        { "media_extract_poster", Json { { "inputPath", "/in" }, { "outputPath", Json::object() } },
            "invalid args `outputPath` for command `media_extract_poster`: invalid type: map, expected a string" },
        { "media_encode_output_path", Json { { "jobid", "1" } },
            "invalid args `jobId` for command `media_encode_output_path`: command media_encode_output_path missing required key jobId" },
        { "media_compress", Json::object(),
            "invalid args `request` for command `media_compress`: command media_compress missing required key request" },
        // The system would cut these paths at the NUL and act on another file.
        { "media_file_size_bytes", Json { { "path", std::string("/etc/hostname\0/../x", 19) } },
            "invalid args `path` for command `media_file_size_bytes`: a path cannot contain a NUL byte" },
        { "media_copy_file", Json { { "sourcePath", "/in" }, { "destPath", std::string("/tmp/x\0y", 8) } },
            "invalid args `destPath` for command `media_copy_file`: a path cannot contain a NUL byte" },
        { "media_compress", Json { { "request", Json { { "jobId", "1" }, { "inputPath", std::string("/in\0", 4) }, { "outputPath", "/out.mp4" } } } },
            "invalid args `request` for command `media_compress`: a path cannot contain a NUL byte" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(call(c.command, c.args), std::unexpected(c.failure)) << c.command << " " << c.args.dump();

    // A request whose jobId has the wrong type fails in the nested request decoder. Only the outer
    // prefix is checked here; the inner reason belongs to the compress tests.
    auto bad_request = call("media_compress", Json { { "request", Json { { "jobId", 5 } } } });
    ASSERT_FALSE(bad_request);
    EXPECT_TRUE(bad_request.error().starts_with("invalid args `request` for command `media_compress`: ")) << bad_request.error();
}

// A misspelled key (destpath) counts as a missing destPath and nothing is copied. An extra key
// beside the right ones is ignored and the copy goes through.
TEST(BridgeDispatch, RefusedArgumentsRunNothingAndUnknownKeysAreIgnored)
{
    TempDir folder;
    write_bytes(folder / "source.mp4", "film");
    auto const source = (folder / "source.mp4").string();

    auto refused = call("media_copy_file", Json { { "sourcePath", source }, { "destpath", (folder / "copy.mp4").string() } });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("destPath"), std::string::npos);
    // No copy.mp4 shows that the command body never ran for the refused call.
    EXPECT_FALSE(std::filesystem::exists(folder / "copy.mp4"));

    auto with_extra = call("media_copy_file", Json { { "sourcePath", source }, { "destPath", (folder / "copy.mp4").string() }, { "unknown", Json::array() } });
    ASSERT_TRUE(with_extra) << with_extra.error();
    EXPECT_EQ(zorv::test::read_file(folder / "copy.mp4"), "film");
}

TEST(BridgeDispatch, TaskCommandsNeverWaitBehindEachOtherOrTheCaller)
{
    TempDir folder;
    write_bytes(folder / "part", "0123456789");
    zorv::test::HttpTestServer http;
    // serve_held leaves /slow unanswered until release, giving a download that hangs for as long
    // as the test wants.
    http.serve_held("/slow");
    http.start();

    RecordingEmitter emitter;
    std::mutex mutex;
    std::condition_variable changed;
    // Filled by the download's callback, which may run on another thread, so it is read and
    // written only under mutex and changes are signalled through changed.
    std::optional<Answer> download;
    {
        Dispatcher dispatcher(emitter);
        // Handed a callback instead of going through call, so the test carries on while the
        // download is held.
        dispatcher.dispatch("media_download_url_to_path", Json { { "url", http.url("/slow") }, { "destPath", (folder / "slow").string() } },
            [&](Answer answer) {
                std::lock_guard lock(mutex);
                download = std::move(answer);
                changed.notify_all();
            });

        // While the download hangs, a main-thread command answers in the
        // caller and another task command completes.
        auto size = call(dispatcher, "media_file_size_bytes", Json { { "path", (folder / "part").string() } });
        EXPECT_TRUE(size.answered_in_caller);
        EXPECT_EQ(size.answer, "10");
        auto range = call(dispatcher, "media_read_file_range", Json { { "path", (folder / "part").string() }, { "offset", 2 }, { "length", 3 } });
        // Offset 2, length 3 of "0123456789" are the characters '2', '3', '4', that is bytes 50,
        // 51 and 52, written as a JSON array of numbers.
        EXPECT_EQ(range.answer, "[50,51,52]");
        {
            std::lock_guard lock(mutex);
            // Still empty here, which proves both calls above completed while the download was
            // held.
            EXPECT_FALSE(download.has_value());
        }

        http.release();
        std::unique_lock lock(mutex);
        // The predicate makes a notify that came before the wait, or a spurious wakeup, harmless.
        changed.wait(lock, [&] { return download.has_value(); });
    }
    // A finished download answers JSON null, and the body the server sent after release is at
    // destPath.
    EXPECT_EQ(*download, "null");
    EXPECT_EQ(zorv::test::read_file(folder / "slow"), "late");
}

// Runs a real compression of the H.264/AAC fixture, then checks the answer's key order and the
// events the dispatcher passed to the emitter.
TEST(BridgeDispatch, CompressionProgressReachesTheEmitter)
{
    TempDir folder;
    RecordingEmitter emitter;
    Dispatcher dispatcher(emitter);
    auto const event_name = call(dispatcher, "media_compress_progress_event_name", Json());
    // The event name comes back as JSON text, hence the quotes.
    ASSERT_EQ(event_name.answer, "\"media-compress-progress\"");

    auto const input = zorv::test::media_fixture(zorv::test::MediaFixture::H264Aac).string();
    auto const output = (folder / "out" / "master.mp4").string();
    auto result = call(dispatcher, "media_compress",
        Json { { "request", Json { { "jobId", "job-7" }, { "inputPath", input }, { "outputPath", output }, { "allowStreamCopy", true } } } });
    ASSERT_TRUE(result.answer) << result.answer.error();

    auto const answer = Json::parse(*result.answer);
    std::vector<std::string> keys;
    for (auto const& [key, value] : answer.items())
        keys.push_back(key);
    // The expected keys are not in sorted order, so this equality also shows that Json keeps
    // members in insertion order.
    EXPECT_EQ(keys, (std::vector<std::string> { "jobId", "inputPath", "outputPath", "didReencode", "inputSizeBytes", "outputSizeBytes", "durationMs" }));
    EXPECT_EQ(answer["jobId"], "job-7");

    auto const events = emitter.events();
    // At least a starting event, one more event and a completed event.
    ASSERT_GE(events.size(), 3u);
    for (auto const& [name, payload] : events) {
        EXPECT_EQ(name, "media-compress-progress");
        EXPECT_EQ(payload["jobId"], "job-7");
    }
    EXPECT_EQ(events.front().second["phase"], "starting");
    EXPECT_EQ(events.back().second["phase"], "completed");
    EXPECT_EQ(events.back().second["percent"], 100);
}

// run_guarded turns an escaping exception into the given prefix, ": " and the exception's text, or
// "unknown error" for a thrown value that is not a std::exception. A normal return passes through
// unchanged.
TEST(BridgeDispatch, EscapingExceptionsBecomeTheTaskFailureText)
{
    auto throws_runtime = [] () -> Answer { throw std::runtime_error("disk vanished"); };
    auto throws_alloc = [] () -> Answer { throw std::bad_alloc(); };
    auto throws_other = [] () -> Answer { throw 42; };
    EXPECT_EQ(zorv::bridge::run_guarded("Read task failed", throws_runtime), std::unexpected("Read task failed: disk vanished"));
    EXPECT_EQ(zorv::bridge::run_guarded("Compress task failed", throws_alloc), std::unexpected("Compress task failed: std::bad_alloc"));
    EXPECT_EQ(zorv::bridge::run_guarded("Download task failed", throws_other), std::unexpected("Download task failed: unknown error"));
    EXPECT_EQ(zorv::bridge::run_guarded("Read task failed", [] { return Answer("[1]"); }), "[1]");
}

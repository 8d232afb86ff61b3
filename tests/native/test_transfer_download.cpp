/*
 * Exercises media_download_url_to_path against a local HTTP server, mostly through the bridge's
 * call with the command name and a JSON object of url and destPath. The tests pin which headers
 * are sent and how many redirects are followed. They check that refused statuses and request
 * failures create no new file and keep an existing one, and that errors never echo the address.
 * The stall tests call the function directly to pass a one-second bound, then call release so the
 * blocked handler can return.
 */
#include "commands/media/transfer_commands.h"
#include "support/bridge_harness.h"
#include "support/http_test_server.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using zorv::bridge::Json;
using zorv::test::call;
using zorv::test::HttpTestServer;
using zorv::test::pattern_bytes;
using zorv::test::read_file;
using zorv::test::TempDir;
using zorv::test::write_bytes;

namespace {

constexpr char const* command = "media_download_url_to_path";

Json download_args(std::string const& url, std::string const& dest)
{
    // These two keys are the only arguments the command is given in every test here.
    return Json { { "url", url }, { "destPath", dest } };
}

}

TEST(TransferDownload, StreamsTheBodyIntoTheFileWithOnlyTheNamedHeaders)
{
    TempDir folder;
    // 300 KiB plus 3 bytes is 307203 bytes. Sent in 10007-byte pieces, 30 full pieces make 300210
    // bytes and the last piece carries 6993.
    auto const body = pattern_bytes(300 * 1024 + 3);
    HttpTestServer http;
    http.server().Get("/films/master.mp4", [&](httplib::Request const& request, httplib::Response& response) {
        // Recording the request lets the test inspect the headers the download sent.
        http.record(request);
        // Sent in uneven chunks without a length, as a streaming server would.
        response.set_chunked_content_provider("video/mp4", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body.size())
                sink.write(body.data() + offset, std::min<std::size_t>(10'007, body.size() - offset));
            else
                sink.done();
            // Returning true keeps the provider running; once the offset reaches the body size,
            // done ends the chunked stream.
            return true;
        });
    });
    http.start();

    // Both arguments are trimmed; an existing file is replaced.
    write_bytes(folder / "copy.mp4", std::string(500 * 1024, 'x'));
    // The existing 500 KiB file is larger than the body, so an exact match afterwards shows it was
    // truncated and replaced, not overwritten in place.
    auto answer = call(command, download_args("  " + http.url("/films/master.mp4?token=abc") + "\n", " " + (folder / "copy.mp4").string() + "\t"));
    ASSERT_TRUE(answer) << answer.error();
    // Success answers JSON null, with no size or path echoed back.
    EXPECT_EQ(*answer, "null");
    EXPECT_TRUE(read_file(folder / "copy.mp4") == body);

    auto const requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::set<std::string> names;
    for (auto const& [name, value] : requests[0].headers)
        names.insert(name);
    // The set must match exactly, so any further header, such as a user agent, would fail this
    // test.
    EXPECT_EQ(names, (std::set<std::string> { "Accept", "Host" }));
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "*/*");
}

TEST(TransferDownload, FollowsUpToTenRedirects)
{
    TempDir folder;
    HttpTestServer http;
    http.server().Get(R"(/hop/(\d+))", [&](httplib::Request const& request, httplib::Response& response) {
        // The number in the path counts the hops left: 0 answers the body, and any other value
        // redirects with 302 to the next lower number.
        auto const left = std::stoi(request.matches[1]);
        if (left == 0) {
            response.set_content("arrived", "text/plain");
            return;
        }
        response.status = 302;
        response.set_header("Location", "/hop/" + std::to_string(left - 1));
    });
    http.start();

    // /hop/10 needs exactly ten redirects and succeeds; /hop/11 needs eleven and fails before any
    // file is made.
    auto ten = call(command, download_args(http.url("/hop/10"), (folder / "ten").string()));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(read_file(folder / "ten"), "arrived");

    auto eleven = call(command, download_args(http.url("/hop/11"), (folder / "eleven").string()));
    ASSERT_FALSE(eleven);
    EXPECT_TRUE(eleven.error().starts_with("Download request failed: ")) << eleven.error();
    EXPECT_FALSE(std::filesystem::exists(folder / "eleven"));
}

TEST(TransferDownload, RefusedStatusLeavesTheDestinationUntouched)
{
    TempDir folder;
    HttpTestServer http;
    http.server().Get(R"(/status/(\d+))", [&](httplib::Request const& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1]);
        response.set_content("storage says no", "text/plain");
    });
    http.start();

    struct Case {
        int status;
        char const* failure;
    };
    Case const cases[] = {
        { 404, "Download failed with status 404 Not Found" },
        { 403, "Download failed with status 403 Forbidden" },
        { 503, "Download failed with status 503 Service Unavailable" },
        { 304, "Download failed with status 304 Not Modified" },
        { 299 + 300, "Download failed with status 599 <unknown status code>" },
    };
    // Each status is tried twice. The existing file must keep its text, and the fresh path must
    // not be created, which shows the status is checked before the destination is opened. 304
    // counts as a refusal too.
    write_bytes(folder / "existing.mp4", "keep me");
    for (auto const& c : cases) {
        auto kept = call(command, download_args(http.url("/status/" + std::to_string(c.status)), (folder / "existing.mp4").string()));
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error(), c.failure);
        EXPECT_EQ(read_file(folder / "existing.mp4"), "keep me");

        auto absent = call(command, download_args(http.url("/status/" + std::to_string(c.status)), (folder / "new.mp4").string()));
        ASSERT_FALSE(absent);
        EXPECT_FALSE(std::filesystem::exists(folder / "new.mp4")) << c.status;
    }
}

TEST(TransferDownload, ArgumentAndFileFailures)
{
    TempDir folder;
    HttpTestServer http;
    http.server().Get("/ok", [&](httplib::Request const& request, httplib::Response& response) {
        http.record(request);
        response.set_content("body", "text/plain");
    });
    http.start();

    // Trimming happens before the blank check, so spaces or a lone U+3000 count as missing. The
    // empty request log below shows no request was sent.
    for (auto const& [url, dest] : { std::pair<std::string, std::string> { http.url("/ok"), "   " }, { " \u3000", (folder / "x").string() }, { "", "" } }) {
        auto answer = call(command, download_args(url, dest));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "url and destination path are required");
    }
    EXPECT_TRUE(http.requests().empty());

    auto no_folder = call(command, download_args(http.url("/ok"), (folder / "missing" / "x.mp4").string()));
    ASSERT_FALSE(no_folder);
    // A missing parent folder is not created, and the failure carries the OS error text.
    EXPECT_EQ(no_folder.error(), "Create file failed: No such file or directory (os error 2)");
}

TEST(TransferDownload, RequestFailuresNeverRevealTheAddress)
{
    TempDir folder;
    std::string closed_url;
    {
        // The server is stopped when this block ends, so the saved URL points at a closed port.
        HttpTestServer http;
        http.start();
        closed_url = http.url("/films/1/master.mp4?X-Amz-Signature=feedfacecafebeef");
    }
    // A closed port, a file scheme and text that is no URL all fail at the request stage. The
    // signature value must not appear in any message, so no part of the address leaks into the
    // error.
    for (auto const& url : { closed_url, std::string("file:///etc/passwd?X-Amz-Signature=feedfacecafebeef"), std::string("not an address") }) {
        auto answer = call(command, download_args(url, (folder / "x").string()));
        ASSERT_FALSE(answer) << url;
        EXPECT_TRUE(answer.error().starts_with("Download request failed: ")) << answer.error();
        EXPECT_EQ(answer.error().find("feedfacecafebeef"), std::string::npos) << answer.error();
        EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    }
}

// The stall bound is one second here instead of thirty; the behaviour is the
// same, only the wait is shorter.
TEST(TransferDownload, StalledBodyFailsAndKeepsWhatArrived)
{
    TempDir folder;
    HttpTestServer http;
    http.server().Get("/stall", [&](httplib::Request const&, httplib::Response& response) {
        // The response declares 100000 bytes but sends only 1000. The next call blocks, then
        // returns false, which ends the connection.
        response.set_content_provider(100'000, "video/mp4", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write(std::string(1000, 'a').data(), 1000);
                return true;
            }
            // Nothing more until the test is over.
            http.wait_for_release(std::chrono::seconds(60));
            return false;
        });
    });
    http.start();

    // After the first 1000 bytes nothing arrives for longer than the one-second bound, so the
    // download fails as a write failure and keeps the part it already wrote. release comes after
    // the call so the server thread can finish.
    auto answer = zorv::media::media_download_url_to_path(http.url("/stall"), (folder / "part.mp4").string(), std::chrono::seconds(1));
    http.release();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Write file failed: ")) << answer.error();
    EXPECT_EQ(read_file(folder / "part.mp4"), std::string(1000, 'a'));
}

TEST(TransferDownload, SilentServerFailsBeforeAnyFileIsCreated)
{
    TempDir folder;
    HttpTestServer http;
    http.server().Get("/silent", [&](httplib::Request const&, httplib::Response& response) {
        // The handler blocks before any status line is sent, so no response headers arrive within
        // the bound.
        http.wait_for_release(std::chrono::seconds(60));
        response.set_content("too late", "text/plain");
    });
    http.start();

    auto answer = zorv::media::media_download_url_to_path(http.url("/silent"), (folder / "x.mp4").string(), std::chrono::seconds(1));
    http.release();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Download request failed: ")) << answer.error();
    // The failure comes before a response exists, so the destination is never created.
    EXPECT_FALSE(std::filesystem::exists(folder / "x.mp4"));
}

TEST(TransferDownload, SlowButSteadyBodyIsNotAStall)
{
    // Data keeps coming, a piece every 300 ms, for longer than the bound.
    TempDir folder;
    HttpTestServer http;
    http.server().Get("/steady", [&](httplib::Request const&, httplib::Response& response) {
        response.set_chunked_content_provider("video/mp4", [&](std::size_t offset, httplib::DataSink& sink) {
            // Ten one-byte pieces 300 ms apart take about 3 s, past the 1 s bound, yet no gap
            // reaches it. The bound therefore limits silence between pieces, not the whole
            // transfer.
            if (offset >= 10) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sink.write("x", 1);
            return true;
        });
    });
    http.start();

    auto answer = zorv::media::media_download_url_to_path(http.url("/steady"), (folder / "x.mp4").string(), std::chrono::seconds(1));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file(folder / "x.mp4"), std::string(10, 'x'));
}

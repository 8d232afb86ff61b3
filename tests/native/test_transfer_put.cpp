/*
 * Exercises the command that uploads a byte range of a local file by HTTP PUT to a given address,
 * calling it through the bridge harness against a local test server. Each test writes a file into
 * a temporary folder and starts a Storage server; it may set that server's status, headers and
 * body before the call. It then checks both the answer or failure text and the requests the server
 * recorded. Together the tests pin the exact body and headers sent, how the ETag answer is read,
 * the failure texts and their bound, redirects, and which checks must fail before any request is
 * made.
 */
#include "platform/http_client.h"
#include "support/bridge_harness.h"
#include "support/http_test_server.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <set>

using zorv::bridge::Json;
using zorv::test::call;
using zorv::test::HttpTestServer;
using zorv::test::pattern_bytes;
using zorv::test::TempDir;
using zorv::test::write_bytes;

namespace {

// The bridge command under test; every call in this file goes through the harness by this name.
constexpr char const* command = "media_put_file_range_to_presigned_url";

// Builds the four keys the command reads. contentType is added separately by the tests that need
// it, so leaving it out here is the "absent" case.
Json put_args(std::string const& path, std::uint64_t offset, std::uint64_t length, std::string const& url)
{
    return Json { { "path", path }, { "offset", offset }, { "length", length }, { "uploadUrl", url } };
}

// Gathers only the header names into a set, so order and repeats are ignored and the comparison
// checks which names were sent.
std::set<std::string> header_names(zorv::test::SeenRequest const& request)
{
    std::set<std::string> names;
    for (auto const& [name, value] : request.headers)
        names.insert(name);
    return names;
}

// Storage that keeps what it is sent and answers with a fixed head.
struct Storage {
    HttpTestServer http;
    // The handler reads status, response_headers and response_body at request time, so a test may
    // change them after construction and before its call.
    int status = 200;
    // The default head carries a quoted ETag, which the first test expects back as the command's
    // answer.
    std::vector<std::pair<std::string, std::string>> response_headers { { "ETag", "\"9b2cf535f27731c974343645a3985328\"" } };
    std::string response_body;

    Storage()
    {
        // Only PUT to /bucket/part is routed; each request is recorded before the reply is built,
        // so failing replies still show up in requests().
        http.server().Put("/bucket/part", [this](httplib::Request const& request, httplib::Response& response) {
            http.record(request);
            response.status = status;
            for (auto const& [name, value] : response_headers)
                response.set_header(name, value);
            // An empty body is not set, so cases with no body answer without content.
            if (!response_body.empty())
                response.set_content(response_body, "application/xml");
        });
        // The route is registered before start, so no request can arrive before its handler
        // exists.
        http.start();
    }

    // The query is part of the address given to the command; the first test checks that it reaches
    // the server unchanged.
    std::string url() const { return http.url("/bucket/part?X-Amz-Signature=0123456789abcdef"); }
};

}

TEST(TransferPut, SendsExactlyTheRangeWithOnlyTheNamedHeaders)
{
    TempDir folder;
    // 3 MiB + 17 bytes, so the range from 1000 to 1000 + 2097157 = 2098157 lies inside the file
    // and touches neither end.
    auto const bytes = pattern_bytes(3 * 1024 * 1024 + 17);
    write_bytes(folder / "master.mp4", bytes);
    Storage storage;

    // A body of some megabytes is where a client would ask for 100-continue.
    std::uint64_t const offset = 1000;
    std::uint64_t const length = 2 * 1024 * 1024 + 5;
    auto answer = call(command, put_args((folder / "master.mp4").string(), offset, length, storage.url()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "\"9b2cf535f27731c974343645a3985328\""); // the JSON text of the bare digest

    auto const requests = storage.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& request = requests[0];
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.query, "X-Amz-Signature=0123456789abcdef");
    EXPECT_EQ(request.body, bytes.substr(offset, length));
    // Exactly these three names: the client adds nothing else, so no Expect header for the
    // multi-megabyte body and no Content-Type when none is given.
    EXPECT_EQ(header_names(request), (std::set<std::string> { "Accept", "Content-Length", "Host" }));
    EXPECT_EQ(request.headers.find("Accept")->second, "*/*");
    // Content-Length is the range length, 2097157, not the file size.
    EXPECT_EQ(request.headers.find("Content-Length")->second, std::to_string(length));
}

TEST(TransferPut, ContentTypeIsSentOnlyWhenGivenWithText)
{
    TempDir folder;
    write_bytes(folder / "poster.jpg", "jpeg bytes");
    struct Case {
        char const* name;
        std::optional<Json> content_type; // no value: the key is left out
        std::optional<std::string> header;
    };
    // A value with text other than whitespace is sent; null, absent, empty, spaces only or a lone
    // no-break space each send no Content-Type header.
    Case const cases[] = {
        { "given", Json("image/jpeg"), "image/jpeg" },
        // Sent as given; the server drops the spaces around a value as HTTP says.
        { "given with spaces around", Json(" image/jpeg "), "image/jpeg" },
        { "null", Json(nullptr), std::nullopt },
        { "absent", std::nullopt, std::nullopt },
        { "empty", Json(""), std::nullopt },
        { "spaces only", Json("   "), std::nullopt },
        { "no-break space only", Json("\u00a0"), std::nullopt },
    };
    for (auto const& c : cases) {
        // A fresh Storage for each case, so each case sees exactly its own single request.
        Storage storage;
        // Length 10 covers the whole of "jpeg bytes".
        auto args = put_args((folder / "poster.jpg").string(), 0, 10, storage.url());
        if (c.content_type)
            args["contentType"] = *c.content_type;
        auto answer = call(command, args);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        auto const requests = storage.http.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        auto const found = requests[0].headers.find("Content-Type");
        if (!c.header) {
            EXPECT_EQ(found, requests[0].headers.end()) << c.name;
            continue;
        }
        ASSERT_NE(found, requests[0].headers.end()) << c.name;
        EXPECT_EQ(found->second, *c.header) << c.name;
    }
}

TEST(TransferPut, EtagIsTakenWithoutSurroundingQuotesOrRefused)
{
    TempDir folder;
    write_bytes(folder / "part", "0123456789");
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::expected<std::string, std::string> answer;
    };
    // The tag is read by stripping every leading and trailing double quote, so """x"" gives x,
    // while in W/"weak" only the final quote sits at an end, giving W/"weak. An empty result, or a
    // value with bytes outside ASCII, is refused with the same text as no header at all. The
    // lowercase "etag" name is also read.
    Case const cases[] = {
        { { { "ETag", "\"d41d8cd98f00b204e9800998ecf8427e\"" } }, "d41d8cd98f00b204e9800998ecf8427e" },
        { { { "etag", "plain-tag" } }, "plain-tag" },
        { { { "ETag", "\"\"\"x\"\"" } }, "x" },
        { { { "ETag", "W/\"weak\"" } }, "W/\"weak" },
        { { { "ETag", "\"a b\"" } }, "a b" },
        { { { "ETag", "\"\"" } }, std::unexpected("S3 returned no ETag") },
        { { { "ETag", "\"caf\xc3\xa9\"" } }, std::unexpected("S3 returned no ETag") },
        { {}, std::unexpected("S3 returned no ETag") },
    };
    for (auto const& c : cases) {
        Storage storage;
        storage.response_headers = c.headers;
        auto answer = call(command, put_args((folder / "part").string(), 0, 10, storage.url()));
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error();
            // The answer is JSON text, so it is parsed back to a string before being compared with
            // the bare tag.
            EXPECT_EQ(Json::parse(*answer), *c.answer);
        } else {
            // If a case that should be refused succeeds, its answer is streamed into the failure
            // message.
            ASSERT_FALSE(answer) << *answer;
            EXPECT_EQ(answer.error(), c.answer.error());
        }
    }
}

TEST(TransferPut, RefusalNamesTheStatusAndCarriesTheBody)
{
    TempDir folder;
    write_bytes(folder / "part", "0123456789");
    struct Case {
        int status;
        std::string body;
        std::string failure;
    };
    // The failure text is "S3 PUT failed (<status> <reason>): <body>". The colon and space stay
    // even when the body is empty, and a status with no standard reason, such as 599, is shown as
    // "<unknown status code>".
    Case const cases[] = {
        { 403, "<Error><Code>AccessDenied</Code></Error>", "S3 PUT failed (403 Forbidden): <Error><Code>AccessDenied</Code></Error>" },
        { 403, "", "S3 PUT failed (403 Forbidden): " },
        { 500, "busy", "S3 PUT failed (500 Internal Server Error): busy" },
        { 599, "odd", "S3 PUT failed (599 <unknown status code>): odd" },
    };
    for (auto const& c : cases) {
        Storage storage;
        // Set before the call, these change what the running handler sends back.
        storage.status = c.status;
        storage.response_body = c.body;
        auto answer = call(command, put_args((folder / "part").string(), 0, 10, storage.url()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.failure);
    }
}

TEST(TransferPut, RefusalBodyIsKeptOnlyUpToABound)
{
    // A peer must not make the command hold an unbounded failure text.
    TempDir folder;
    write_bytes(folder / "part", "0123456789");
    Storage storage;
    storage.status = 400;
    // Of these 3 MiB of 'e', the expected failure text keeps exactly max_kept_response_body after
    // the fixed prefix.
    storage.response_body = std::string(3 * 1024 * 1024, 'e');
    auto answer = call(command, put_args((folder / "part").string(), 0, 10, storage.url()));
    ASSERT_FALSE(answer);
    std::string const prefix = "S3 PUT failed (400 Bad Request): ";
    EXPECT_EQ(answer.error(), prefix + std::string(zorv::platform::max_kept_response_body, 'e'));
}

TEST(TransferPut, FollowsATemporaryRedirectWithTheWholeBody)
{
    TempDir folder;
    auto const bytes = pattern_bytes(700 * 1024);
    write_bytes(folder / "part", bytes);
    HttpTestServer http;
    // The first route answers 307 with a relative Location. The command must repeat the PUT at
    // /stored with the full 700 KiB body, and the answer comes from the second reply's ETag.
    http.server().Put("/moved", [&](httplib::Request const& request, httplib::Response& response) {
        http.record(request);
        response.status = 307;
        response.set_header("Location", "/stored");
    });
    http.server().Put("/stored", [&](httplib::Request const& request, httplib::Response& response) {
        http.record(request);
        response.set_header("ETag", "\"after-redirect\"");
    });
    http.start();

    auto answer = call(command, put_args((folder / "part").string(), 0, bytes.size(), http.url("/moved")));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(Json::parse(*answer), "after-redirect");
    auto const requests = http.requests();
    // Both requests are recorded: the first at /moved, the second at /stored.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/stored");
    EXPECT_EQ(requests[1].body, bytes);
}

TEST(TransferPut, LengthLimitsComeBeforeTheFileAndTheNetwork)
{
    TempDir folder;
    Storage storage;
    auto const missing = (folder / "missing").string();
    struct Case {
        std::uint64_t length;
        char const* failure;
    };
    // 67108865 is one past 64 MiB (67108864). The largest uint64 shows the limit holds without
    // overflow, and zero is refused with its own text.
    Case const cases[] = {
        { 0, "length must be greater than 0" },
        { 67108865, "length exceeds 64 MiB per part" },
        { 18446744073709551615u, "length exceeds 64 MiB per part" },
    };
    for (auto const& c : cases) {
        // The file does not exist, so getting the length message rather than an open failure shows
        // that the length is checked first.
        auto answer = call(command, put_args(missing, 0, c.length, storage.url()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.failure);
    }
    // No case reached the server.
    EXPECT_TRUE(storage.http.requests().empty());
}

TEST(TransferPut, LargestPartIsSent)
{
    TempDir folder;
    // Exactly 64 MiB, the largest length the limit above allows.
    auto const bytes = pattern_bytes(67108864);
    write_bytes(folder / "master.mp4", bytes);
    Storage storage;
    auto answer = call(command, put_args((folder / "master.mp4").string(), 0, 67108864, storage.url()));
    ASSERT_TRUE(answer) << answer.error();
    auto const requests = storage.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Comparing inside EXPECT_TRUE means gtest prints only the expression on failure, not 64 MiB
    // of bytes.
    EXPECT_TRUE(requests[0].body == bytes);
}

TEST(TransferPut, RangeMustLieInsideTheFile)
{
    TempDir folder;
    write_bytes(folder / "master.mp4", "0123456789");
    auto const path = (folder / "master.mp4").string();
    Storage storage;

    // Offset 6 with length 4 ends exactly at the tenth and last byte, so this part is allowed and
    // sends "6789".
    auto last_part = call(command, put_args(path, 6, 4, storage.url()));
    ASSERT_TRUE(last_part) << last_part.error();
    ASSERT_EQ(storage.http.requests().size(), 1u);
    EXPECT_EQ(storage.http.requests()[0].body, "6789");

    // 6 + 5 = 11 runs one byte past the end, and 20 starts past it. Both fail while reading, with
    // the read error text rather than a range message.
    for (auto const& [offset, length] : { std::pair<std::uint64_t, std::uint64_t> { 6, 5 }, { 20, 1 } }) {
        auto beyond = call(command, put_args(path, offset, length, storage.url()));
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error(), "Read failed: failed to fill whole buffer");
    }
    auto missing = call(command, put_args((folder / "gone").string(), 0, 1, storage.url()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Open failed: No such file or directory (os error 2)");
    // Still one request: neither the read failures nor the missing file reached the server.
    EXPECT_EQ(storage.http.requests().size(), 1u);
}

TEST(TransferPut, RequestFailuresNeverRevealTheAddress)
{
    TempDir folder;
    write_bytes(folder / "part", "0123456789");
    auto const path = (folder / "part").string();

    // A port that was just closed refuses the connection.
    std::string closed_url;
    {
        // The server starts and is destroyed inside this block, so its port is closed when the
        // cases run.
        HttpTestServer http;
        http.start();
        closed_url = http.url("/bucket/part?X-Amz-Signature=feedfacecafebeef");
    }
    struct Case {
        std::string url;
        std::string content_type;
    };
    // The cases cover a refused connection, a non-HTTP scheme, a missing scheme, an empty address,
    // and a content type holding a line break. Each must fail with the generic prefix.
    Case const cases[] = {
        { closed_url, "" },
        { "ftp://127.0.0.1/bucket/part?X-Amz-Signature=feedfacecafebeef", "" },
        { "127.0.0.1/bucket/part?X-Amz-Signature=feedfacecafebeef", "" },
        { "", "" },
        { closed_url, "text/plain\r\nX-Injected: 1" },
    };
    for (auto const& c : cases) {
        auto args = put_args(path, 0, 10, c.url);
        if (!c.content_type.empty())
            args["contentType"] = c.content_type;
        auto answer = call(command, args);
        ASSERT_FALSE(answer) << c.url;
        EXPECT_TRUE(answer.error().starts_with("S3 PUT failed: ")) << answer.error();
        // The signature value from the query must appear nowhere in the failure text.
        EXPECT_EQ(answer.error().find("feedfacecafebeef"), std::string::npos) << answer.error();
    }
}

/*
 * Checks that HTTPS connections rely on the embedded root certificates. One test counts the
 * certificates in the built-in bundle. The other starts a local HTTPS server whose certificate is
 * self-signed for 127.0.0.1. It expects both the upload command and the download function to
 * refuse that server before any handler runs, naming the certificate problem in their failure
 * texts.
 */
#include "commands/media/transfer_commands.h"
#include "platform/ca_bundle.h"
#include "support/bridge_harness.h"
#include "support/media_fixtures.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

using zorv::bridge::Json;
using zorv::test::TempDir;

TEST(TransferTls, BuiltInRootsAreThePublicBundle)
{
    auto const bundle = zorv::platform::embedded_ca_bundle();
    std::string_view const text(bundle.data(), bundle.size());
    EXPECT_TRUE(text.starts_with("-----BEGIN CERTIFICATE-----")) << text.substr(0, 40);
    // The public root program has well over a hundred roots.
    std::size_t count = 0;
    // Searching again from at + 1 moves past the current match, so each marker is counted once.
    for (auto at = text.find("BEGIN CERTIFICATE"); at != std::string_view::npos; at = text.find("BEGIN CERTIFICATE", at + 1))
        ++count;
    EXPECT_GT(count, 100u);
}

TEST(TransferTls, ServerOutsideTheBuiltInRootsIsRefused)
{
    // A certificate the server made for itself is in no root program, even
    // though it names the address exactly.
    TempDir folder;
    auto const cert = (folder / "cert.pem").string();
    auto const key = (folder / "key.pem").string();
    auto const command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "
        + key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    int requests = 0;
    server.Put("/part", [&](httplib::Request const&, httplib::Response& response) {
        ++requests;
        response.set_header("ETag", "\"x\"");
    });
    server.Get("/film", [&](httplib::Request const&, httplib::Response& response) {
        ++requests;
        response.set_content("film", "video/mp4");
    });
    // The server binds to any free port and listens on its own thread; the loop below waits until
    // it is running before any call is made.
    auto const port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto const base = "https://127.0.0.1:" + std::to_string(port);

    zorv::test::write_bytes(folder / "part", "0123456789");
    auto put = zorv::test::call("media_put_file_range_to_presigned_url",
        Json { { "path", (folder / "part").string() }, { "offset", 0 }, { "length", 10 }, { "uploadUrl", base + "/part" } });
    auto download = zorv::media::media_download_url_to_path(base + "/film", (folder / "film").string());
    // Stopping and joining before the asserts means a failed ASSERT cannot return while the thread
    // is still joinable.
    server.stop();
    thread.join();

    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().starts_with("S3 PUT failed: ")) << put.error();
    EXPECT_NE(put.error().find("self-signed certificate"), std::string::npos) << put.error();
    ASSERT_FALSE(download);
    EXPECT_TRUE(download.error().starts_with("Download request failed: ")) << download.error();
    EXPECT_NE(download.error().find("self-signed certificate"), std::string::npos) << download.error();
    // No handler ran, so both clients gave up during the handshake.
    EXPECT_EQ(requests, 0);
    // A refused download leaves no file at its target path.
    EXPECT_FALSE(std::filesystem::exists(folder / "film"));
}

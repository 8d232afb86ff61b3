// The host's pieces that need no display: the embedded page table and its
// lookup, content types, the local-file scope, byte ranges and the
// local-file server over real loopback HTTP.

#include "asset_table.h"
#include "byte_range.h"
#include "child_processes.h"
#include "content_security_policy.h"
#include "content_type.h"
#include "external_address.h"
#include "file_scope.h"
#include "local_file_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace zorv::host {
// Declared here without a header; the test below checks the table it answers against the files
// under ZORV_TEST_PAGE_DIR.
AssetTable zorv_test_page_assets();
}

namespace fs = std::filesystem;
using namespace zorv::host;

namespace {

std::string read_file(fs::path const& path)
{
    // Binary mode keeps every byte as stored, so the comparison with the decompressed asset is
    // exact.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(fs::path const& path, std::string const& content)
{
    // Parent folders are created first, so a test can name a deep path in one call; an existing
    // file is truncated and rewritten.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A fresh folder below the system temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern lives in a
        // mutable string passed through data().
        std::string pattern = (fs::temp_directory_path() / "zorv-host-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    // remove_all deletes the symbolic links the tests create without following them, so only what
    // lies below this folder is removed.
    ~TempFolder() { fs::remove_all(m_path); }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

}

TEST(EmbeddedPages, EveryFileOfTheFolderComesBackByteForByte)
{
    auto const table = zorv_test_page_assets();
    fs::path const folder = ZORV_TEST_PAGE_DIR;
    std::size_t files = 0;
    // Only regular files count. The key is a slash plus the path relative to the folder in generic
    // form, e.g. folder/assets/page.js gives "/assets/page.js".
    for (auto const& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file())
            continue;
        ++files;
        auto const key = "/" + item.path().lexically_relative(folder).generic_string();
        auto const* entry = find_exact_asset(table, key);
        ASSERT_NE(entry, nullptr) << key;
        auto const content = decompress_asset(*entry);
        ASSERT_TRUE(content.has_value()) << content.error();
        EXPECT_EQ(*content, read_file(item.path())) << key;
        // The stored data may be at most 31 bytes larger than the content it decompresses to.
        EXPECT_LT(entry->data_length, content->size() + 32) << key;
    }
    // Together with the per-file lookups, the equal count shows the table holds no entry beyond
    // the folder's files.
    EXPECT_EQ(files, table.size());
}

TEST(EmbeddedPages, LookupFallsBackToTheStartPage)
{
    auto const table = zorv_test_page_assets();
    // Each path maps to the key the lookup must settle on: "%2E" is decoded to a dot, "/about"
    // finds "/about.html", a folder finds its index.html with or without a trailing slash, and
    // anything unmatched, including a file name followed by more segments, falls back to
    // "/index.html".
    std::map<std::string, std::string> const cases {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/index.html", "/index.html" },
        { "/assets/page.js", "/assets/page.js" },
        { "/assets/page%2Ejs", "/assets/page.js" },
        { "/about", "/about.html" },
        { "/guide", "/guide/index.html" },
        { "/guide/", "/guide/index.html" },
        { "/films/42", "/index.html" },
        { "/assets/missing.js", "/index.html" },
        { "/about.html/extra", "/index.html" },
    };
    for (auto const& [path, key] : cases) {
        auto const* entry = find_asset(table, path);
        ASSERT_NE(entry, nullptr) << path;
        EXPECT_EQ(entry->key_view(), key) << path;
    }
}

TEST(EmbeddedPages, NotFoundOnlyWithoutAStartPage)
{
    static constexpr unsigned char bytes[] = { 0 };
    // The fields are the key, its length (7 for "/app.js"), the data and its length; the table has
    // no "/index.html", so an unknown path has nothing to fall back to.
    AssetEntry const entries[] = { { "/app.js", 7, bytes, 1 } };
    EXPECT_EQ(find_asset(AssetTable(entries), "/films/42"), nullptr);
    EXPECT_NE(find_asset(AssetTable(entries), "/app.js"), nullptr);
    // An empty table answers null even for the root path.
    EXPECT_EQ(find_asset(AssetTable(), "/"), nullptr);
}

TEST(EmbeddedPages, DamagedDataIsAnErrorNotGarbage)
{
    static constexpr unsigned char bytes[] = { 0xff, 0xff, 0xff, 0xff, 0x12 };
    // 11 is the length of "/index.html"; the five bytes must fail to decompress rather than yield
    // content.
    AssetEntry const entry { "/index.html", 11, bytes, sizeof bytes };
    auto const content = decompress_asset(entry);
    ASSERT_FALSE(content.has_value());
    // The error text names the key of the entry that failed.
    EXPECT_TRUE(content.error().starts_with("asset /index.html is damaged: ")) << content.error();
}

TEST(ContentTypes, ByExtensionIgnoringCase)
{
    // The extension is compared without regard to case (".PNG", ".MP4"); a dot in a folder name is
    // no extension, and an unknown or missing extension gives application/octet-stream.
    std::map<std::string, std::string> const cases {
        { "/index.html", "text/html" },
        { "/assets/index-Dj4ZvQmv.js", "text/javascript" },
        { "/assets/index-BsTMOhnL.css", "text/css" },
        { "/assets/hero-Di8tKTdt.webp", "image/webp" },
        { "/logo.svg", "image/svg+xml" },
        { "/fonts/poppins.woff2", "font/woff2" },
        { "/animation.json", "application/json" },
        { "/icon.PNG", "image/png" },
        { "/favicon.ico", "image/x-icon" },
        { "/tmp/master.MP4", "video/mp4" },
        { "/tmp/source.mov", "video/quicktime" },
        { "/tmp/noextension", "application/octet-stream" },
        { "/tmp/dir.with.dot/file", "application/octet-stream" },
        { "/tmp/file.unknown", "application/octet-stream" },
    };
    for (auto const& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(FileScope, JudgesTheCanonicalPath)
{
    TempFolder root;
    auto const temp = root.path() / "temp";
    auto const home = root.path() / "home";
    write_file(temp / "clip.mp4", "inside");
    write_file(temp / "sub" / "deep" / "clip.mp4", "inside");
    write_file(home / "clip.mp4", "outside");
    write_file(home / "secret.txt", "outside");
    write_file(home / "zorvupload-encode" / "job.mp4", "encode folder");
    write_file(home / "projects" / "zorvupload-encode" / "deeper" / "poster.jpg", "encode folder");
    write_file(home / "zorvupload-encode-not" / "job.mp4", "lookalike");
    write_file(root.path() / "tempfoo" / "clip.mp4", "lookalike");
    write_file(home / "zorvupload-encode-file", "");
    // The links point both ways across the scope boundary, so the cases can show that a link is
    // judged by where it leads, not by where it sits.
    fs::create_symlink(home / "clip.mp4", temp / "link-to-home.mp4");
    fs::create_symlink(home, temp / "home-folder");
    fs::create_symlink(temp / "clip.mp4", home / "link-into-temp.mp4");
    fs::create_symlink(home / "secret.txt", home / "zorvupload-encode" / "secret-link.txt");

    // Besides the temp folder, the cases allow files inside any folder named exactly
    // "zorvupload-encode", at any depth below it.
    FileScope const scope(temp);
    auto const s = [](fs::path const& path) { return path.string(); };
    // Allowed only when the file exists and its canonical path lies inside: "tempfoo" shares a
    // prefix with "temp" but is a different component, "zorvupload-encode-not" and a plain file of
    // that name are lookalikes, a link leading out of scope is refused even from inside an allowed
    // folder, and the scope folder itself, a relative path and an empty path are all refused.
    std::map<std::string, bool> const cases {
        { s(temp / "clip.mp4"), true },
        { s(temp / "sub" / "deep" / "clip.mp4"), true },
        { s(temp) + "/./clip.mp4", true },
        { s(temp) + "/sub/../clip.mp4", true },
        { s(home / "link-into-temp.mp4"), true },
        { s(home / "zorvupload-encode" / "job.mp4"), true },
        { s(home / "projects" / "zorvupload-encode" / "deeper" / "poster.jpg"), true },
        { s(home / "clip.mp4"), false },
        { s(temp) + "/../home/clip.mp4", false },
        { s(temp / "link-to-home.mp4"), false },
        { s(temp / "home-folder" / "clip.mp4"), false },
        { s(home / "zorvupload-encode" / "secret-link.txt"), false },
        { s(home / "zorvupload-encode-not" / "job.mp4"), false },
        { s(home / "zorvupload-encode-file"), false },
        { s(root.path() / "tempfoo" / "clip.mp4"), false },
        { s(temp / "missing.mp4"), false },
        { s(temp), false },
        { "clip.mp4", false },
        { "", false },
    };
    for (auto const& [path, allowed] : cases)
        EXPECT_EQ(scope.resolve(path).has_value(), allowed) << path;
}

TEST(FileScope, SystemTempDoesNotReachOutside)
{
    auto const scope = FileScope::for_system_temp();
    // The ".." is resolved before judging, so a path spelled below /tmp that leads to /etc is
    // refused.
    EXPECT_FALSE(scope.resolve("/tmp/../etc/passwd").has_value());
    EXPECT_FALSE(scope.resolve("/etc/passwd").has_value());
    // A temporary folder that is the root would put every file in scope.
    EXPECT_FALSE(FileScope("/").resolve("/etc/passwd").has_value());
}

TEST(ByteRanges, AnswerPerRangeHeader)
{
    using Kind = RangeAnswer::Kind;
    struct Case {
        char const* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first;
        std::uint64_t last;
    };
    // Worked values on a 1000-byte file: "-100" is the last 100 bytes, 900..999; "-5000" and
    // "900-5000" are clamped to the file's end; a first byte at or past the size, "-0", or any
    // range of an empty file is Unsatisfiable; a reversed range, several ranges, another unit,
    // malformed text or a number too large to hold yields Whole, meaning the header is ignored and
    // the whole file is served.
    Case const cases[] = {
        { "bytes=0-99", 1000, Kind::Partial, 0, 99 },
        { "bytes=100-", 1000, Kind::Partial, 100, 999 },
        { "bytes=-100", 1000, Kind::Partial, 900, 999 },
        { "bytes=-5000", 1000, Kind::Partial, 0, 999 },
        { "bytes=900-5000", 1000, Kind::Partial, 900, 999 },
        { "bytes=999-999", 1000, Kind::Partial, 999, 999 },
        { "BYTES= 5 - 9 ", 1000, Kind::Partial, 5, 9 },
        { "bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0 },
        { "bytes=2000-3000", 1000, Kind::Unsatisfiable, 0, 0 },
        { "bytes=-0", 1000, Kind::Unsatisfiable, 0, 0 },
        { "bytes=0-", 0, Kind::Unsatisfiable, 0, 0 },
        { "bytes=9-5", 1000, Kind::Whole, 0, 0 },
        { "bytes=0-1,5-6", 1000, Kind::Whole, 0, 0 },
        { "items=0-5", 1000, Kind::Whole, 0, 0 },
        { "bytes=abc", 1000, Kind::Whole, 0, 0 },
        { "bytes=-", 1000, Kind::Whole, 0, 0 },
        { "bytes=+5-9", 1000, Kind::Whole, 0, 0 },
        { "bytes=99999999999999999999-", 1000, Kind::Whole, 0, 0 },
    };
    for (auto const& c : cases) {
        auto const answer = answer_range(c.header, c.size);
        EXPECT_EQ(answer.kind, c.kind) << c.header;
        // First and last are only meaningful for a Partial answer, so only then are they checked.
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(answer.first, c.first) << c.header;
            EXPECT_EQ(answer.last, c.last) << c.header;
        }
    }
    // A request without a Range header is answered with the whole file.
    EXPECT_EQ(answer_range(std::nullopt, 10).kind, Kind::Whole);
}

TEST(PagePolicy, ConnectsOnlyToTheAppAndThePortal)
{
    // The app address keeps only its origin, without the path, and is paired with its WebSocket
    // counterpart; the second address is added to media-src next to the blob, http and https
    // sources.
    auto const policy = content_security_policy("http://localhost:5002/", "http://127.0.0.1:4242");
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src 'self' http://localhost:5002 ws://localhost:5002;"), std::string::npos) << policy;
    EXPECT_NE(policy.find("media-src 'self' blob: http://127.0.0.1:4242 http: https:;"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << policy;
    // An https app address pairs with wss instead of ws.
    auto const secure = content_security_policy("https://portal.example/api", "");
    EXPECT_NE(secure.find("connect-src 'self' https://portal.example wss://portal.example;"), std::string::npos) << secure;
}

TEST(ExternalAddresses, OnlySchemesTheSystemShouldHandle)
{
    // The scheme is compared without regard to case; only http, https, mailto and tel count, so
    // file, javascript, ftp, the app's own zorv scheme and text without a scheme are refused.
    std::map<std::string, bool> const cases {
        { "https://example.com/", true },
        { "HTTP://example.com/", true },
        { "mailto:someone@example.com", true },
        { "tel:+123", true },
        { "ftp://example.com/file", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "zorv://localhost/", false },
        { "no scheme here", false },
        { "", false },
    };
    for (auto const& [url, external] : cases)
        EXPECT_EQ(is_external_address(url), external) << url;
}

namespace {

struct HttpAnswer {
    int status = 0;
    // Keyed by the name exactly as sent; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;
};

// A raw HTTP/1.1 exchange, so a test can send targets exactly as written.
class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is recorded as a non-fatal test failure; later reads then get nothing
        // and requests answer status 0.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot connect";
    }
    ~HttpConnection() { ::close(m_fd); }

    HttpAnswer request(std::string const& method, std::string const& target, std::string const& extra_headers = "")
    {
        HttpAnswer answer = request_head(method, target, extra_headers);
        if (answer.status == 0)
            return answer;
        // A body is read by its Content-Length alone, so that header must be present for any
        // method but HEAD.
        std::size_t const length = method == "HEAD" ? 0 : std::stoull(answer.headers["Content-Length"]);
        // Bytes past the body stay in m_buffer for the next request on the same connection; if the
        // server closes early the body comes out short.
        while (m_buffer.size() < length && fill()) { }
        answer.body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return answer;
    }

    // Sends a request and reads only the head of the answer, so a test can
    // act while the body is still on its way.
    HttpAnswer request_head(std::string const& method, std::string const& target, std::string const& extra_headers = "")
    {
        // Only Host and the extra headers are sent; the blank line ends the head.
        std::string const text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
        ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL);
        HttpAnswer answer;
        // The head may arrive across several recv calls, so the search is repeated after each
        // fill; whatever follows the blank line stays buffered as the start of the body.
        auto head_end = m_buffer.find("\r\n\r\n");
        while (head_end == std::string::npos && fill())
            head_end = m_buffer.find("\r\n\r\n");
        if (head_end == std::string::npos)
            return answer;
        std::istringstream head(m_buffer.substr(0, head_end));
        m_buffer.erase(0, head_end + 4);
        std::string line;
        std::getline(head, line);
        // "HTTP/1.1 " is nine characters, so the status digits follow it, e.g. "HTTP/1.1 206
        // Partial Content" gives 206.
        answer.status = std::stoi(line.substr(9, 3));
        while (std::getline(head, line)) {
            auto const colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            auto value = line.substr(colon + 1);
            // Leading spaces after the colon are dropped, and the carriage return that getline
            // leaves (it splits on line feed only) is removed next.
            value.erase(0, value.find_first_not_of(' '));
            if (!value.empty() && value.back() == '\r')
                value.pop_back();
            answer.headers[line.substr(0, colon)] = value;
        }
        return answer;
    }

    // Everything the server sends until it closes the connection.
    std::string read_until_closed()
    {
        // recv answers zero on an orderly close, which ends the loop; an error ends it too.
        while (fill()) { }
        return std::exchange(m_buffer, {});
    }

private:
    bool fill()
    {
        char chunk[65536];
        // Each call appends at most one recv of up to 64 KiB; false means the peer closed or the
        // read failed.
        auto const got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_temp = m_root.path() / "temp";
        m_outside = m_root.path() / "home";
        // 3 × 256 KiB = 786432 bytes; the i/251 term shifts the byte pattern, e.g. i=1 gives 7 and
        // i=251 gives 1758 & 0xff = 222, so a range served from a wrong offset does not match by
        // chance.
        for (int i = 0; i < 3 * 256 * 1024; ++i)
            m_content += static_cast<char>((i * 7 + i / 251) & 0xff);
        write_file(m_temp / "clip one.mp4", m_content);
        write_file(m_outside / "private.mp4", "private");
        // The origin given here is the one the server echoes as Access-Control-Allow-Origin.
        auto server = LocalFileServer::start(FileScope(m_temp), "zorv://localhost");
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);
    }

    std::string target_for(fs::path const& path) const
    {
        // The full address minus its origin prefix leaves the request target, e.g.
        // "/{token}/%2Ftmp%2F...".
        return m_server->address_for(path.string()).substr(m_server->origin().size());
    }

    TempFolder m_root;
    fs::path m_temp;
    fs::path m_outside;
    std::string m_content;
    std::unique_ptr<LocalFileServer> m_server;
};

}

TEST_F(LocalFiles, AddressCarriesTheTokenAndTheWholePathAsOneSegment)
{
    auto const address = m_server->address_for("/tmp/a b/c.mp4");
    // The whole path is one percent-encoded segment after the token, with each slash as %2F and
    // the space as %20.
    EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(m_server->port()) + "/" + m_server->token() + "/%2Ftmp%2Fa%20b%2Fc.mp4");
    EXPECT_EQ(m_server->token().size(), 32u);
}

TEST_F(LocalFiles, ServesWholeFilesAndRangesOnOneConnection)
{
    HttpConnection connection(m_server->port());
    auto const target = target_for(m_temp / "clip one.mp4");

    // All requests share one connection, so each answer must carry an exact Content-Length for the
    // next to be read correctly.
    auto const whole = connection.request("GET", target);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.at("Content-Type"), "video/mp4");
    EXPECT_EQ(whole.headers.at("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.headers.at("Access-Control-Allow-Origin"), "zorv://localhost");
    EXPECT_TRUE(whole.body == m_content);

    auto const middle = connection.request("GET", target, "Range: bytes=300000-300009\r\n");
    EXPECT_EQ(middle.status, 206);
    // 300000-300009 is ten bytes; the total after the slash is the file's size, 786432.
    EXPECT_EQ(middle.headers.at("Content-Range"), "bytes 300000-300009/" + std::to_string(m_content.size()));
    EXPECT_EQ(middle.body, m_content.substr(300000, 10));

    auto const tail = connection.request("GET", target, "Range: bytes=-4\r\n");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, m_content.substr(m_content.size() - 4));

    auto const open_ended = connection.request("GET", target, "Range: bytes=786000-\r\n");
    EXPECT_EQ(open_ended.status, 206);
    // From 786000 to the end is the last 432 bytes of 786432.
    EXPECT_TRUE(open_ended.body == m_content.substr(786000));

    auto const beyond = connection.request("GET", target, "Range: bytes=99999999-\r\n");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.headers.at("Content-Range"), "bytes */" + std::to_string(m_content.size()));
    EXPECT_EQ(beyond.body, "");

    auto const head = connection.request("HEAD", target);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.at("Content-Length"), std::to_string(m_content.size()));
}

TEST_F(LocalFiles, RefusesWhatIsNotInScopeOrNotAddressedWithTheToken)
{
    auto const token = m_server->token();
    auto const in_scope = percent_encode_segment((m_temp / "clip one.mp4").string());
    // Same length as the real token, and it differs from it at least in the first character.
    std::string const wrong_token(token.size(), token[0] == 'a' ? 'b' : 'a');
    std::string upper_token = token;
    std::ranges::transform(upper_token, upper_token.begin(), [](unsigned char c) { return std::toupper(c); });
    // A token of digits only has no upper case (about once in three million
    // runs); the wrong token stands in then.
    if (upper_token == token)
        upper_token = wrong_token;
    fs::create_symlink(m_outside / "private.mp4", m_temp / "link-to-private.mp4");
    fs::create_symlink(m_outside, m_temp / "home-folder");
    // Every refusal is 403 with an empty body, whether the token is wrong or misplaced, the path
    // leaves the scope, the file is missing, or the name carries an encoded NUL; a single-encoded
    // ".." is decoded and then judged, while "%252e" decodes once to a literal "%2e" that names no
    // file. A query string does not stop the file from being served.
    std::map<std::string, int> const cases {
        { "/" + wrong_token + "/" + in_scope, 403 },
        { "/" + in_scope, 403 },
        { "/" + token, 403 },
        { target_for(m_outside / "private.mp4"), 403 },
        { "/" + token + "/" + percent_encode_segment(m_temp.string() + "/../home/private.mp4"), 403 },
        { "/" + token + "/" + m_temp.string() + "/%2e%2e/home/private.mp4", 403 },
        { "/" + token + "/" + m_temp.string() + "/%2E%2E%2Fhome%2Fprivate.mp4", 403 },
        { "/" + token + "/%2Fetc%2Fpasswd", 403 },
        { target_for(m_temp / "vanished.mp4"), 403 },
        // A link inside the scope to a file outside it, and the same through
        // a linked folder.
        { target_for(m_temp / "link-to-private.mp4"), 403 },
        { target_for(m_temp / "home-folder" / "private.mp4"), 403 },
        // Decoded once only: a doubly encoded ".." names no file.
        { "/" + token + "/" + m_temp.string() + "/%252e%252e/home/private.mp4", 403 },
        { "/" + token + "/" + in_scope + "%00.txt", 403 },
        // The token is compared exactly, and must be the first segment.
        { "/" + upper_token + "/" + in_scope, 403 },
        { "//" + in_scope, 403 },
        { "/x/" + token + "/" + in_scope, 403 },
        { "/" + token + "/" + in_scope + "?t=1", 200 },
    };
    for (auto const& [target, status] : cases) {
        HttpConnection connection(m_server->port());
        auto const answer = connection.request("GET", target);
        EXPECT_EQ(answer.status, status) << target;
        if (status != 200) {
            EXPECT_EQ(answer.body, "") << target;
        }
    }
    HttpConnection connection(m_server->port());
    // A method other than GET or HEAD is answered 405.
    EXPECT_EQ(connection.request("POST", target_for(m_temp / "clip one.mp4")).status, 405);
}

// The file may change while the video element streams it. A removed file is
// still the open file, so its answer completes whole; a file cut short cannot
// give the promised length, so the answer ends early with the bytes it had,
// never with filler. Either way the server goes on serving.
TEST_F(LocalFiles, AFileRemovedOrCutShortWhileStreaming)
{
    // Larger than the socket buffers can hold, so the server is still
    // sending when the file changes.
    std::string large(48 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 13 + i / 4093) & 0xff);
    auto const removed = m_temp / "removed.mp4";
    auto const cut = m_temp / "cut.mp4";
    write_file(removed, large);
    write_file(cut, large);

    {
        HttpConnection connection(m_server->port());
        // Connection: close makes the server end the connection after the answer, so
        // read_until_closed returns once the whole body is in.
        auto const head = connection.request_head("GET", target_for(removed), "Connection: close\r\n");
        ASSERT_EQ(head.status, 200);
        // The file is unlinked while its descriptor is still open on the server side, so its bytes
        // stay readable.
        fs::remove(removed);
        auto const body = connection.read_until_closed();
        EXPECT_EQ(body.size(), large.size());
        EXPECT_TRUE(body == large);
    }

    constexpr std::size_t kept = 1024 * 1024;
    {
        HttpConnection connection(m_server->port());
        // No Connection: close here; reading until closed only ends because the server stops the
        // answer it cannot complete.
        auto const head = connection.request_head("GET", target_for(cut));
        ASSERT_EQ(head.status, 200);
        EXPECT_EQ(head.headers.at("Content-Length"), std::to_string(large.size()));
        // The file shrinks to 1 MiB while the promised length stays 48 MiB.
        fs::resize_file(cut, kept);
        auto const body = connection.read_until_closed();
        EXPECT_LT(body.size(), large.size());
        EXPECT_TRUE(body == large.substr(0, body.size())) << "the body is not a prefix of the file";
    }

    HttpConnection connection(m_server->port());
    auto const after = connection.request("GET", target_for(cut), "Range: bytes=0-\r\n");
    EXPECT_EQ(after.status, 206);
    // A fresh request sees the new size: 1048576 bytes give "bytes 0-1048575/1048576".
    EXPECT_EQ(after.headers.at("Content-Range"), "bytes 0-" + std::to_string(kept - 1) + "/" + std::to_string(kept));
    EXPECT_TRUE(after.body == large.substr(0, kept));
    // The removed file no longer exists, so its address is now refused like any missing file.
    EXPECT_EQ(connection.request("GET", target_for(removed)).status, 403);
}

TEST(ChildProcesses, ListsLiveDirectChildrenOnly)
{
    pid_t const sleeper = fork();
    if (sleeper == 0) {
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        // If exec fails the child exits at once instead of running the rest of the test.
        _exit(127);
    }
    pid_t const finished = fork();
    if (finished == 0)
        _exit(0);
    // Wait until the second child has become a zombie.
    siginfo_t info {};
    // WNOWAIT waits for the exit without reaping, so the second child stays a zombie while the
    // list is taken.
    waitid(P_PID, finished, &info, WEXITED | WNOWAIT);
    // Polled up to 100 times at 10 ms, since the sleeper's name becomes "sleep" only once its exec
    // has happened.
    for (int i = 0; i < 100; ++i) {
        auto const children = child_processes_of(getpid());
        if (std::ranges::any_of(children, [&](auto const& c) { return c.pid == sleeper && c.name == "sleep"; }))
            break;
        usleep(10000);
    }
    auto const children = child_processes_of(getpid());
    EXPECT_TRUE(std::ranges::any_of(children, [&](auto const& c) { return c.pid == sleeper && c.name == "sleep"; }));
    EXPECT_FALSE(std::ranges::any_of(children, [&](auto const& c) { return c.pid == finished; }));
    // Both children are reaped so neither outlives the test.
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    waitpid(finished, nullptr, 0);
}

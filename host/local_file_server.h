#pragma once

#include "file_scope.h"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace zorv::host {

// Serves local files to the page's video element over loopback HTTP, because
// the webview's media player cannot read the app's own scheme. Addresses look
// like http://127.0.0.1:PORT/TOKEN/%2Ftmp%2Fmaster.mp4: the port is chosen by
// the system and the token is random per run, so another local program or web
// page cannot guess an address. Only files inside the scope are served, byte
// ranges are answered 206, and files are streamed in chunks from disk.
class LocalFileServer {
public:
    // Listens on 127.0.0.1 at a free port. Responses carry an
    // Access-Control-Allow-Origin header for allowed_origin (the app's origin).
    static std::expected<std::unique_ptr<LocalFileServer>, std::string> start(FileScope scope, std::string allowed_origin);

    ~LocalFileServer();
    LocalFileServer(LocalFileServer const&) = delete;
    LocalFileServer& operator=(LocalFileServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string const& token() const { return m_token; }
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // "http://127.0.0.1:PORT/TOKEN/": the page appends the encoded path.
    std::string base_address() const;
    // The address of one absolute path (the whole path as one encoded segment).
    std::string address_for(std::string_view path) const;

private:
    LocalFileServer(FileScope scope, std::string allowed_origin);

    void accept_loop();
    void serve_connection(int fd);
    bool serve_request(int fd, std::string_view head, bool& keep_alive);

    FileScope m_scope;
    std::string m_allowed_origin;
    std::string m_token;
    std::uint16_t m_port = 0;
    int m_listen_fd = -1;
    int m_wake_read = -1;
    int m_wake_write = -1;
    std::thread m_accept_thread;

    std::mutex m_mutex;
    std::condition_variable m_connections_done;
    std::set<int> m_connections;
    bool m_stopping = false;
};

// Encodes every byte except unreserved ones (letters, digits, "-._~"), as the
// page's encodeURIComponent does for the characters that matter here.
std::string percent_encode_segment(std::string_view text);

}

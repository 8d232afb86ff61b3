#pragma once

// A real HTTP server on the loopback interface, inside the test process. It
// is header-only because only the suites that link cpp-httplib include it.
#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorv::test {

// What the server saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string query;
    std::multimap<std::string, std::string> headers; // the ones the client sent
    std::string body;
};

class HttpTestServer {
public:
    HttpTestServer()
    {
        // Let handlers that hold a connection open on purpose end promptly.
        m_server.set_keep_alive_max_count(1);
    }

    ~HttpTestServer()
    {
        release();
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    HttpTestServer(HttpTestServer const&) = delete;
    HttpTestServer& operator=(HttpTestServer const&) = delete;

    // Handlers are registered on it before start().
    httplib::Server& server() { return m_server; }

    void start()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        // The socket is already listening, so connections made before the
        // accept loop runs wait in its backlog.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only takes effect on a server that runs, so the server must
        // be seen running before anything can end it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string url(std::string const& path_and_query) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path_and_query;
    }

    void record(httplib::Request const& request)
    {
        SeenRequest seen { request.method, request.path, {}, {}, request.body };
        auto const question = request.target.find('?');
        if (question != std::string::npos)
            seen.query = request.target.substr(question + 1);
        // The library adds the peer's addresses as pseudo headers.
        for (auto const& [name, value] : request.headers) {
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                seen.headers.emplace(name, value);
        }
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(seen));
    }

    std::vector<SeenRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // A handler that must hold a response open waits here until the test
    // releases it (or the server goes away).
    bool wait_for_release(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_released_signal.wait_for(lock, limit, [&] { return m_released; });
    }

    // Answers GET path with "late" only once the test releases it: a transfer
    // that hangs for as long as a test needs it to.
    void serve_held(std::string const& path)
    {
        m_server.Get(path, [this](httplib::Request const&, httplib::Response& response) {
            wait_for_release(std::chrono::seconds(60));
            response.set_content("late", "text/plain");
        });
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_released_signal.notify_all();
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_requests;
    std::condition_variable m_released_signal;
    bool m_released = false;
};

}

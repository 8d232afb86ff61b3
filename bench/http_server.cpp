// A small HTTP server on 127.0.0.1 for the transfer benchmarks. It prints its
// port on the first line of standard output and serves until standard input
// ends:
//   PUT /part        reads and discards the body, answers 200 with an ETag
//   GET /bytes/<n>   answers n bytes with a Content-Length
#include <httplib.h>

#include <iostream>
#include <string>
#include <thread>

int main()
{
    httplib::Server server;
    server.Put("/part", [](httplib::Request const&, httplib::Response& response, httplib::ContentReader const& reader) {
        std::size_t received = 0;
        reader([&](char const*, std::size_t length) {
            received += length;
            return true;
        });
        response.set_header("ETag", "\"" + std::to_string(received) + "\"");
    });

    static std::string const block(1 << 20, 'z');
    server.Get(R"(/bytes/(\d+))", [](httplib::Request const& request, httplib::Response& response) {
        auto const total = std::stoull(request.matches[1]);
        response.set_content_provider(total, "application/octet-stream",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                (void)offset;
                return sink.write(block.data(), std::min(length, block.size()));
            });
    });

    auto const port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 1;
    std::cout << port << std::endl;
    std::thread watcher([&] {
        std::string ignored;
        while (std::getline(std::cin, ignored)) { }
        server.stop();
    });
    server.listen_after_bind();
    watcher.join();
    return 0;
}

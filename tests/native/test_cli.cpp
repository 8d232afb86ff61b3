/*
 * Runs the zorv-bridge-cli program as a child process and talks to it over pipes: one JSON request
 * per input line, one JSON reply or event per output line. CliChild forks and execs the program,
 * read_line splits its output into lines under a time limit, and has_exited and wait_for_exit_code
 * reap it. Its destructor kills a child that is still running. The tests check reply order, that a
 * held download keeps the program alive after input ends, that progress events arrive as lines of
 * their own, and that a very deeply nested line is refused without stopping the program.
 */
#include "support/bridge_harness.h"
#include "support/http_test_server.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using zorv::bridge::Json;
using zorv::test::TempDir;
using zorv::test::write_bytes;

namespace {

// zorv-bridge-cli is built into the same folder as the test programs.
std::filesystem::path cli_path()
{
    // /proc/self/exe resolves to this test binary on Linux, so the tool is looked up in the folder
    // next to it.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zorv-bridge-cli";
}

// The tool as a child with its standard input and output on pipes.
class CliChild {
public:
    // Both pipes carry O_CLOEXEC, so the exec drops the child's copies of the unused ends. dup2
    // makes stdin and stdout copies without that flag. Exit code 127 marks an exec that failed.
    CliChild()
    {
        // A tool that died must fail the test, not end it with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::system_category());
        // The path string is built before fork, so the child does no allocation before execl.
        auto const program = cli_path().string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // The parent keeps only the write end of the child's input and the read end of its output;
        // the other ends were closed just above.
        m_input = input[1];
        m_output = output[0];
    }

    // Closing input first gives the tool an end of file. A child not yet reaped is then killed and
    // waited for, so none is left behind.
    ~CliChild()
    {
        close_input();
        if (m_output >= 0)
            ::close(m_output);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    void send(std::string const& line)
    {
        auto const text = line + "\n";
        // A short or failed write fails the test. With SIGPIPE ignored, a dead child shows up here
        // as -1 instead of ending the test process.
        ASSERT_EQ(::write(m_input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void close_input()
    {
        if (m_input >= 0)
            ::close(m_input);
        // Reset to -1, so a later call, including the destructor's, closes nothing twice.
        m_input = -1;
    }

    // The next whole output line, or nothing when the output ended or no
    // line came within the limit.
    std::optional<std::string> read_line(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        for (;;) {
            // Lines already buffered are handed out before reading more, so one read that brought
            // several lines serves several calls.
            if (auto const end = m_buffer.find('\n'); end != std::string::npos) {
                auto line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd ready { m_output, POLLIN, 0 };
            // The limit applies to each wait for data, not to the whole line. A 0 from poll is a
            // timeout and a negative value an error; both give nothing.
            if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            auto const count = ::read(m_output, chunk, sizeof chunk);
            // A count of 0 means the tool closed its output. A partial last line without a newline
            // stays in the buffer and is not returned.
            if (count <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    bool has_exited()
    {
        int status = 0;
        // WNOHANG makes this a check that returns at once. On success the status is kept, so
        // wait_for_exit_code does not wait again on an already reaped pid.
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_reaped = true;
        m_status = status;
        return true;
    }

    int wait_for_exit_code()
    {
        if (!m_reaped) {
            ::waitpid(m_pid, &m_status, 0);
            m_reaped = true;
        }
        // A death by signal gives -1, so it can never equal a normal exit code such as 0.
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    // Once true, the pid is neither waited for nor killed again, including by the destructor.
    bool m_reaped = false;
    int m_status = 0;
};

}

// All requests go in before any reply is read: a held download, a size, a non-JSON line, an
// unknown name, a cmd that is not a string, a range read and a name query with a fractional id.
// Replies echo the id with its JSON type, so "two" and 6.5 come back as they were sent.
TEST(Cli, AnswersEachLineAndEndsAfterTheLastAnswer)
{
    TempDir folder;
    write_bytes(folder / "part", "0123456789");
    zorv::test::HttpTestServer http;
    http.serve_held("/slow");
    http.start();

    CliChild cli;
    auto const part = (folder / "part").string();
    cli.send(Json { { "id", 1 }, { "cmd", "media_download_url_to_path" }, { "args", { { "url", http.url("/slow") }, { "destPath", (folder / "slow").string() } } } }.dump());
    cli.send(Json { { "id", "two" }, { "cmd", "media_file_size_bytes" }, { "args", { { "path", part } } } }.dump());
    // A line that is not JSON has no id to echo, so its reply carries id null.
    cli.send("this is not JSON");
    cli.send(R"({"id": 3, "cmd": "media_nope"})");
    cli.send(R"({"id": 4, "cmd": 5})");
    cli.send(Json { { "id", 5 }, { "cmd", "media_read_file_range" }, { "args", { { "path", part }, { "offset", 7 }, { "length", 3 } } } }.dump());
    cli.send(R"({"id": 6.5, "cmd": "media_compress_progress_event_name"})");

    // Main-thread answers come in input order; the range read is a task and
    // may come at any point; the hanging download must not hold any of them.
    std::vector<std::string> in_order;
    std::optional<std::string> range;
    // Reads until the five in-order replies and the range reply have all arrived. The download
    // cannot answer yet because the server still holds it.
    while (in_order.size() < 5 || !range) {
        auto line = cli.read_line();
        ASSERT_TRUE(line) << "the tool stopped answering";
        if (line->starts_with(R"({"id":5,)"))
            range = *line;
        else
            in_order.push_back(*line);
    }
    // The dispatcher's answer text becomes the ok value as it stands, so the size 10 is a JSON
    // number, not a string.
    EXPECT_EQ(in_order[0], R"({"id":"two","ok":10})");
    EXPECT_TRUE(in_order[1].starts_with(R"({"id":null,"err":"invalid input line: )")) << in_order[1];
    EXPECT_EQ(in_order[2], R"({"id":3,"err":"Command media_nope not found"})");
    EXPECT_TRUE(in_order[3].starts_with(R"({"id":4,"err":")")) << in_order[3];
    EXPECT_EQ(in_order[4], R"({"id":6.5,"ok":"media-compress-progress"})");
    // Offset 7, length 3 of "0123456789" are '7', '8', '9', that is bytes 55, 56 and 57.
    EXPECT_EQ(*range, R"({"id":5,"ok":[55,56,57]})");

    // Input ends while the download still runs: the tool waits for it.
    cli.close_input();
    // Right after input closes, the tool must still be running, because the download has not
    // answered.
    EXPECT_FALSE(cli.has_exited());
    http.release();
    EXPECT_EQ(cli.read_line(), R"({"id":1,"ok":null})");
    // After the last reply the tool closes its output, which read_line reports as nothing, and it
    // exits with 0.
    EXPECT_EQ(cli.read_line(), std::nullopt);
    EXPECT_EQ(cli.wait_for_exit_code(), 0);
}

// A real compression through the tool. Lines with an event key are progress events and the line
// without one is the reply. Input closes right after the request, so the output ends once the
// compression has answered.
TEST(Cli, ProgressEventsAreLinesOfTheirOwn)
{
    TempDir folder;
    auto const input = zorv::test::media_fixture(zorv::test::MediaFixture::H264Aac).string();
    CliChild cli;
    cli.send(Json { { "id", 1 }, { "cmd", "media_compress" },
        { "args", { { "request", { { "jobId", "j1" }, { "inputPath", input }, { "outputPath", (folder / "m.mp4").string() } } } } } }.dump());
    cli.close_input();

    std::vector<Json> events;
    std::optional<Json> answer;
    while (auto line = cli.read_line()) {
        auto parsed = Json::parse(*line);
        if (parsed.contains("event"))
            events.push_back(parsed);
        else
            answer = parsed;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 1);
    ASSERT_TRUE(answer->contains("ok")) << answer->dump();
    // allowStreamCopy is not sent, and the run re-encodes even though the source is H.264 with
    // AAC.
    EXPECT_EQ((*answer)["ok"]["didReencode"], true);
    ASSERT_GE(events.size(), 2u);
    for (auto const& event : events) {
        EXPECT_EQ(event["event"], "media-compress-progress");
        EXPECT_EQ(event["payload"]["jobId"], "j1");
    }
    EXPECT_EQ(events.back()["payload"]["phase"], "completed");
    EXPECT_EQ(cli.wait_for_exit_code(), 0);
}

// The value of path is 50,000 nested arrays. The id comes after that value and the whole line is
// refused, so the reply carries id null. The next line is still answered normally.
TEST(Cli, RefusesALineNestedDeepEnoughToOverflowTheStackAndGoesOn)
{
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += '[';
    for (int i = 0; i < 50000; ++i)
        deep += ']';

    CliChild cli;
    cli.send(R"({"args":{"path":)" + deep + R"(},"id":1,"cmd":"media_probe"})");
    cli.send(R"({"id": 2, "cmd": "media_compress_progress_event_name"})");
    EXPECT_EQ(cli.read_line(), R"({"id":null,"err":"invalid input line: nested too deeply"})");
    EXPECT_EQ(cli.read_line(), R"({"id":2,"ok":"media-compress-progress"})");
    cli.close_input();
    EXPECT_EQ(cli.wait_for_exit_code(), 0);
}

#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorv::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    return std::exchange(m_fd, -1);
}

void FileDescriptor::close()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

namespace {

std::error_code last_error()
{
    return { errno, std::system_category() };
}

// Owns a posix_spawn_file_actions_t for the length of one spawn.
class FileActions {
public:
    FileActions() { m_status = posix_spawn_file_actions_init(&m_actions); }
    ~FileActions()
    {
        if (m_status == 0)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(FileActions const&) = delete;
    FileActions& operator=(FileActions const&) = delete;

    int status() const { return m_status; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    int m_status = 0;
};

// Owns a posix_spawnattr_t for the length of one spawn.
class SpawnAttributes {
public:
    SpawnAttributes() { m_status = posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes()
    {
        if (m_status == 0)
            posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(SpawnAttributes const&) = delete;
    SpawnAttributes& operator=(SpawnAttributes const&) = delete;

    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever the spawning thread has blocked or this process ignores
    // (network code commonly ignores SIGPIPE, and exec keeps an ignored
    // signal ignored).
    int reset_signals()
    {
        if (m_status != 0)
            return m_status;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int status = posix_spawnattr_setsigmask(&m_attributes, &none); status != 0)
            return status;
        if (int status = posix_spawnattr_setsigdefault(&m_attributes, &defaults); status != 0)
            return status;
        return posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
    int m_status = 0;
};

// Both ends are close-on-exec, so a child started at the same moment by
// another thread never inherits them; the child gets its own end through
// dup2, which clears the flag on the copy.
std::expected<std::pair<FileDescriptor, FileDescriptor>, std::error_code> make_pipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(last_error());
    return std::pair { FileDescriptor(fds[0]), FileDescriptor(fds[1]) };
}

}

std::expected<Process, std::error_code> Process::spawn(std::string const& program, std::vector<std::string> const& arguments, StdioSetup const& stdio)
{
    if (stdio.input == Stdio::Pipe)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));

    FileActions actions;
    if (actions.status() != 0)
        return std::unexpected(std::error_code(actions.status(), std::system_category()));

    // The child's write ends; this process closes its copies right after the
    // spawn so that the reader sees the end of the stream when the child exits.
    FileDescriptor output_write;
    FileDescriptor error_write;
    Process process;

    if (stdio.input == Stdio::Null) {
        if (int status = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0); status != 0)
            return std::unexpected(std::error_code(status, std::system_category()));
    }

    auto connect = [&](Stdio mode, int target, FileDescriptor& read_end, FileDescriptor& write_end) -> std::error_code {
        if (mode == Stdio::Null) {
            int status = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
            return std::error_code(status, std::system_category());
        }
        if (mode != Stdio::Pipe)
            return {};
        auto pipe = make_pipe();
        if (!pipe)
            return pipe.error();
        read_end = std::move(pipe->first);
        write_end = std::move(pipe->second);
        int status = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), target);
        return std::error_code(status, std::system_category());
    };
    if (auto error = connect(stdio.output, STDOUT_FILENO, process.m_output, output_write))
        return std::unexpected(error);
    if (auto error = connect(stdio.error, STDERR_FILENO, process.m_error, error_write))
        return std::unexpected(error);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    if (int status = attributes.reset_signals(); status != 0)
        return std::unexpected(std::error_code(status, std::system_category()));

    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission) as the
    // return value here, so a bad tool path fails at spawn time.
    if (int status = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ); status != 0)
        return std::unexpected(std::error_code(status, std::system_category()));
    process.m_pid = pid;
    return process;
}

Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_output(std::move(other.m_output))
    , m_error(std::move(other.m_error))
{
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_output = std::move(other.m_output);
        m_error = std::move(other.m_error);
    }
    return *this;
}

Process::~Process()
{
    kill_and_reap();
}

void Process::kill()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

void Process::kill_and_reap()
{
    // Our reading ends go first: a child blocked writing into a full pipe
    // then fails its write instead of waiting for a reader that never comes.
    m_output.close();
    m_error.close();
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_pid = -1;
}

std::expected<int, std::error_code> Process::wait()
{
    if (m_pid <= 0)
        return std::unexpected(std::make_error_code(std::errc::no_child_process));
    int status = 0;
    for (;;) {
        if (waitpid(m_pid, &status, 0) >= 0)
            break;
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
    m_pid = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return -1;
}

std::expected<CapturedRun, std::error_code> run_captured(std::string const& program, std::vector<std::string> const& arguments)
{
    auto process = Process::spawn(program, arguments, { .input = Stdio::Null, .output = Stdio::Pipe, .error = Stdio::Pipe });
    if (!process)
        return std::unexpected(process.error());

    CapturedRun run;
    struct Stream {
        FileDescriptor& fd;
        std::string& text;
    };
    Stream streams[] = { { process->output(), run.output }, { process->error(), run.error } };
    char buffer[8192];
    while (streams[0].fd.is_open() || streams[1].fd.is_open()) {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i)
            fds[i] = { .fd = streams[i].fd.get(), .events = POLLIN, .revents = 0 };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return std::unexpected(last_error());
            }
            if (count == 0)
                streams[i].fd.close();
            else
                streams[i].text.append(buffer, static_cast<size_t>(count));
        }
    }
    auto exit_code = process->wait();
    if (!exit_code)
        return std::unexpected(exit_code.error());
    run.exit_code = *exit_code;
    return run;
}

}

#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace zorv::platform {

// An owned file descriptor, closed when it goes out of scope.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    int release();
    void close();

private:
    int m_fd = -1;
};

// What a child's standard stream is connected to.
enum class Stdio {
    Inherit, // the same stream as this process
    Pipe,    // a pipe whose other end this process reads
    Null,    // the null device
};

struct StdioSetup {
    Stdio input = Stdio::Inherit;
    Stdio output = Stdio::Inherit;
    Stdio error = Stdio::Inherit;
};

// A child process started from an argument vector, without a shell. The
// program is looked up in PATH when it holds no slash.
//
// Until wait() has reaped it, the child is guarded: destroying the Process
// kills and reaps it, so a failure while setting up around a freshly started
// child never leaves it running or as a zombie.
class Process {
public:
    // Only standard input may be piped to no one; an input of Stdio::Pipe is
    // refused with EINVAL because nothing here writes to a child.
    static std::expected<Process, std::error_code> spawn(std::string const& program, std::vector<std::string> const& arguments, StdioSetup const& stdio);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;
    ~Process();

    pid_t pid() const { return m_pid; }

    // The reading ends of piped output and error; closed descriptors when
    // the stream was not piped. Callers may take them over with release().
    FileDescriptor& output() { return m_output; }
    FileDescriptor& error() { return m_error; }

    // Waits for the child to end and answers its exit code; a child ended by
    // a signal answers the signal's number negated.
    std::expected<int, std::error_code> wait();

    // Sends SIGKILL to a child that has not been reaped yet.
    void kill();

private:
    Process() = default;
    void kill_and_reap();

    pid_t m_pid = -1;
    FileDescriptor m_output;
    FileDescriptor m_error;
};

struct CapturedRun {
    int exit_code = 0;
    std::string output;
    std::string error;
};

// Runs a program to its end with standard output and standard error captured
// completely (both drained together, so neither pipe can fill up and stall the
// child). Standard input is the null device: a tool run for its output has
// nothing to read, and must not take input meant for this process.
std::expected<CapturedRun, std::error_code> run_captured(std::string const& program, std::vector<std::string> const& arguments);

}

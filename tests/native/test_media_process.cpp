#include "platform/process.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

using namespace zorv::platform;
using zorv::test::TempDir;

TEST(Process, ReportsExitCodesAndSignalsAsNegativeCodes)
{
    struct Case {
        char const* script;
        int exit_code;
    };
    Case const cases[] = {
        { "exit 0", 0 },
        { "exit 3", 3 },
        { "exit 255", 255 },
        { "kill -9 $$", -SIGKILL },
        { "kill -TERM $$", -SIGTERM },
    };
    for (auto const& c : cases) {
        auto process = Process::spawn("sh", { "-c", c.script }, {});
        ASSERT_TRUE(process) << c.script;
        auto code = process->wait();
        ASSERT_TRUE(code) << c.script;
        EXPECT_EQ(*code, c.exit_code) << c.script;
    }
}

TEST(Process, SpawnFailureIsTheSystemError)
{
    auto missing = Process::spawn("/nonexistent/tool", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), ENOENT);

    TempDir folder;
    auto not_a_program = Process::spawn(folder.path().string(), {}, {});
    ASSERT_FALSE(not_a_program);
    EXPECT_EQ(not_a_program.error().value(), EACCES);
}

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell)
{
    // Characters a shell would expand or split must arrive as they are.
    auto run = run_captured("printf", { "%s|", "a b", "$HOME", "*", "'q'", "" });
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->output, "a b|$HOME|*|'q'||");
}

TEST(Process, CapturesLargeOutputOnBothStreamsWithoutStalling)
{
    // Far more than a pipe buffer on each stream, written interleaved: reading
    // one stream to its end before the other would deadlock.
    auto run = run_captured("sh", { "-c", "i=0; while [ $i -lt 2000 ]; do echo out-line-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; echo err-line-$i-yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy >&2; i=$((i+1)); done; exit 7" });
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_EQ(std::count(run->output.begin(), run->output.end(), '\n'), 2000);
    EXPECT_EQ(std::count(run->error.begin(), run->error.end(), '\n'), 2000);
    EXPECT_TRUE(run->output.starts_with("out-line-0-"));
    EXPECT_TRUE(run->error.ends_with("err-line-1999-yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\n"));
}

TEST(Process, NullInputGivesTheChildAnEmptyStream)
{
    auto process = Process::spawn("sh", { "-c", "read line; echo \"[$line]\" $?" }, { .input = Stdio::Null, .output = Stdio::Pipe });
    ASSERT_TRUE(process);
    std::string text;
    char buffer[64];
    ssize_t count;
    while ((count = read(process->output().get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    ASSERT_EQ(process->wait().value(), 0);
    EXPECT_EQ(text, "[] 1\n");
}

TEST(Process, ChildrenDoNotInheritEachOthersPipes)
{
    // A second child started while the first one's pipe is open must not hold
    // its write end, or the first reader would never see the end of its stream.
    auto first = Process::spawn("sh", { "-c", "echo first" }, { .output = Stdio::Pipe });
    ASSERT_TRUE(first);
    auto second = Process::spawn("sleep", { "5" }, {});
    ASSERT_TRUE(second);
    std::string text;
    char buffer[64];
    ssize_t count;
    while ((count = read(first->output().get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    EXPECT_EQ(text, "first\n");
    EXPECT_EQ(first->wait().value(), 0);
    // `second` is still running here; its guard ends it.
}

TEST(Process, AnUnwaitedChildIsKilledAndReapedWhenDropped)
{
    pid_t pid;
    {
        auto process = Process::spawn("sleep", { "30" }, {});
        ASSERT_TRUE(process);
        pid = process->pid();
        ASSERT_EQ(kill(pid, 0), 0);
    }
    // Reaped: the id no longer names a process (not even a zombie of ours).
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Process, ChildStartsWithACleanSignalState)
{
    // Whatever this thread blocks and this process ignores stays here.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto old_pipe = signal(SIGPIPE, SIG_IGN);

    auto run = run_captured("sh", { "-c", "grep -E '^Sig(Blk|Ign):' /proc/self/status" });

    signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(run);
    // SIGTERM is bit 15 and SIGPIPE bit 13 of these masks.
    EXPECT_NE(run->output.find("SigBlk:\t0000000000000000"), std::string::npos) << run->output;
    auto ignored_line = run->output.substr(run->output.find("SigIgn:"));
    auto ignored = std::stoull(ignored_line.substr(8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << run->output;
}

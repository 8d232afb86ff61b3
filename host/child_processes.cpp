/*
 * Finds a process's direct children by scanning /proc, and kills each child of this process whose
 * name does not start with "WebKit". Each numeric entry's stat line gives the state and parent;
 * zombies and entries that cannot be read are skipped.
 */
#include "child_processes.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zorv::host {

std::vector<ChildProcess> child_processes_of(pid_t parent)
{
    std::vector<ChildProcess> children;
    std::error_code error;
    // The error-code overload makes an unopenable /proc yield an empty list instead of throwing.
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto const name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and
        // parentheses, so it ends at the last ")".
        auto const open = line.find('(');
        auto const close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        // Zombies have already exited and only wait to be reaped, so they are not listed.
        if (!(rest >> state >> ppid) || ppid != parent || state == 'Z')
            continue;
        // The directory name holds only digits here, so it parses as the pid.
        children.push_back({ static_cast<pid_t>(std::stol(name)), line.substr(open + 1, close - open - 1) });
    }
    return children;
}

void end_tool_processes()
{
    for (auto const& child : child_processes_of(::getpid())) {
        // The name is the kernel's short command name, so helpers are recognised by its prefix.
        if (child.name.starts_with("WebKit"))
            continue;
        ::kill(child.pid, SIGKILL);
    }
}

}

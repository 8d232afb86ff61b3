#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorv::host {

// A direct child of a process, as the system lists it.
struct ChildProcess {
    pid_t pid;
    std::string name;
};

std::vector<ChildProcess> child_processes_of(pid_t parent);

// Ends the media tools (ffmpeg, ffprobe) that still run for this process,
// when the application ends: a command abandoned with the window must not
// keep writing its output file, nor keep the machine busy, after the app is
// gone. WebKit's own helper processes are left to end by themselves, since
// they still write the page's storage on the way out.
void end_tool_processes();

}

/*
 * Finds a path's folder by working on the '/' separators in its text alone, and compares two paths
 * by the device and inode numbers that stat reports, so links and other spellings of one file
 * match.
 */
#include "commands/media/paths.h"

#include <string_view>

#include <sys/stat.h>

namespace zorv::media {

std::optional<std::string> parent_folder(std::string const& path)
{
    std::string_view rest = path;
    // One character is always kept: "out//" becomes "out", while "///" shrinks to "/" and has no
    // parent.
    while (rest.size() > 1 && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.empty() || rest == "/")
        return std::nullopt;
    auto slash = rest.find_last_of('/');
    if (slash == std::string_view::npos)
        return std::string();
    auto folder = rest.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return std::string(folder.empty() ? "/" : folder);
}

bool names_same_file(std::string const& first, std::string const& second)
{
    struct stat first_status;
    struct stat second_status;
    if (stat(first.c_str(), &first_status) != 0 || stat(second.c_str(), &second_status) != 0)
        return false;
    return first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
}

}

/*
 * Decides which filesystem paths lie inside the scope, using error-code overloads so failures
 * yield empty results instead of exceptions. resolve rejects empty, NUL-holding and relative
 * paths, canonicalises the rest, which needs the file to exist, and hands the result to
 * contains_canonical. That check accepts either a strict component prefix of the temporary folder
 * or a "zorvupload-encode" component among the parents.
 */
#include "file_scope.h"

#include <string>

namespace zorv::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view encode_folder_name = "zorvupload-encode";

}

FileScope::FileScope(fs::path const& temp_dir)
{
    std::error_code error;
    auto canonical = fs::canonical(temp_dir, error);
    // A failed canonicalisation leaves m_temp_dir empty, so only the encode-folder rule applies.
    if (!error && canonical != canonical.root_path())
        m_temp_dir = std::move(canonical);
}

FileScope FileScope::for_system_temp()
{
    std::error_code error;
    auto temp = fs::temp_directory_path(error);
    // Without a temporary folder from the system, "/tmp" is used.
    return FileScope(error ? fs::path("/tmp") : temp);
}

bool FileScope::contains_canonical(fs::path const& canonical) const
{
    if (!canonical.is_absolute())
        return false;

    // Below the temporary folder: its components must be a strict prefix, so
    // "/tmpfoo/x" is not inside "/tmp".
    if (!m_temp_dir.empty()) {
        auto path_it = canonical.begin();
        bool inside = true;
        for (auto const& part : m_temp_dir) {
            if (path_it == canonical.end() || *path_it != part) {
                inside = false;
                break;
            }
            ++path_it;
        }
        // The temporary folder itself is not inside; at least one more component must follow.
        if (inside && path_it != canonical.end())
            return true;
    }

    // Below a "zorvupload-encode" folder anywhere: the folder must be a
    // parent, not the file itself.
    auto const parent = canonical.parent_path();
    // "/x/zorvupload-encode/a.mp4" is inside, but "/x/zorvupload-encode" itself is not, since only
    // parent components are searched.
    for (auto const& part : parent) {
        if (part == encode_folder_name)
            return true;
    }
    return false;
}

std::optional<fs::path> FileScope::resolve(std::string_view path) const
{
    // An embedded NUL is refused here, before the text becomes a path.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path const given { std::string(path) };
    if (!given.is_absolute())
        return std::nullopt;
    std::error_code error;
    auto canonical = fs::canonical(given, error);
    if (error || !contains_canonical(canonical))
        return std::nullopt;
    return canonical;
}

}

#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zorv::host {

// The files that local-file addresses may serve: everything below the system
// temporary folder, and everything below any folder named "zorvupload-encode".
// Paths are judged after canonicalisation (symbolic links, "." and ".."
// resolved), so a path that only looks as if it were inside cannot lead out.
class FileScope {
public:
    // The temporary folder is canonicalised here once. A temporary folder that
    // resolves to "/" would put every file in scope, so it grants nothing.
    explicit FileScope(std::filesystem::path const& temp_dir);

    // The process's temporary folder ($TMPDIR, else /tmp).
    static FileScope for_system_temp();

    // Whether a path that is already canonical lies inside the scope.
    bool contains_canonical(std::filesystem::path const& canonical) const;

    // The canonical path of an existing file inside the scope; nothing for a
    // relative path, a path that does not exist or one outside the scope.
    std::optional<std::filesystem::path> resolve(std::string_view path) const;

    std::filesystem::path const& temp_dir() const { return m_temp_dir; }

private:
    std::filesystem::path m_temp_dir;
};

}

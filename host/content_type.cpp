/*
 * Maps a path's file extension to a media type by a linear search through a fixed table of
 * extension and type pairs. Only the last path segment is looked at, and the extension is
 * lowercased before the search.
 */
#include "content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace zorv::host {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 27> types { {
    { "html", "text/html" },
    { "htm", "text/html" },
    { "js", "text/javascript" },
    { "mjs", "text/javascript" },
    { "css", "text/css" },
    { "json", "application/json" },
    { "map", "application/json" },
    { "txt", "text/plain" },
    { "svg", "image/svg+xml" },
    { "png", "image/png" },
    { "jpg", "image/jpeg" },
    { "jpeg", "image/jpeg" },
    { "gif", "image/gif" },
    { "webp", "image/webp" },
    { "ico", "image/x-icon" },
    { "woff2", "font/woff2" },
    { "woff", "font/woff" },
    { "ttf", "font/ttf" },
    { "otf", "font/otf" },
    { "wasm", "application/wasm" },
    { "mp4", "video/mp4" },
    { "m4v", "video/mp4" },
    { "mov", "video/quicktime" },
    { "webm", "video/webm" },
    { "mkv", "video/x-matroska" },
    { "mp3", "audio/mpeg" },
    { "m4a", "audio/mp4" },
} };

}

std::string_view content_type_for(std::string_view path)
{
    auto const slash = path.find_last_of('/');
    // Only the last segment counts, so a dot in a folder name is no extension: "/a.b/c" has none.
    auto const name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto const dot = name.find_last_of('.');
    // A name ending in a dot, like "x.", has no extension either; ".mp4" counts as extension
    // "mp4".
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    // Lowercasing lets "PHOTO.JPG" match "jpg" and give "image/jpeg".
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto const& [known, type] : types) {
        if (known == extension)
            return type;
    }
    return "application/octet-stream";
}

}

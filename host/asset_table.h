#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zorv::host {

// One file of an embedded folder: its request path ("/index.html") and its
// Brotli-compressed bytes. Tables are generated at build time, sorted by key.
struct AssetEntry {
    char const* key;
    std::size_t key_length;
    unsigned char const* data;
    std::size_t data_length;

    std::string_view key_view() const { return { key, key_length }; }
};

using AssetTable = std::span<AssetEntry const>;

// The entry with exactly this key, or null.
AssetEntry const* find_exact_asset(AssetTable table, std::string_view key);

// The entry that answers a request path of the app's origin: the path itself,
// then the path with ".html", then the path followed by "/index.html", and
// last "/index.html", so client-side routes show the start page. The path is
// the request's path without query or fragment, still percent-encoded. Null
// only when even "/index.html" is missing.
AssetEntry const* find_asset(AssetTable table, std::string_view request_path);

// The entry's original bytes.
std::expected<std::string, std::string> decompress_asset(AssetEntry const& entry);

// Decodes %XX escapes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

}

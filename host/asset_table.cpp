/*
 * Maps request paths to entries of a key-sorted table of Brotli-compressed assets and unpacks
 * them. find_asset percent-decodes the path and tries a series of candidate keys through
 * find_exact_asset's binary search, falling back to "/index.html"; decompress_asset then turns the
 * chosen entry into its text or an error message.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

namespace zorv::host {

AssetEntry const* find_exact_asset(AssetTable table, std::string_view key)
{
    // The binary search needs the table sorted ascending by key; lower_bound yields the first
    // entry not below the key, so any other key there means it is absent.
    auto it = std::lower_bound(table.begin(), table.end(), key,
        [](AssetEntry const& entry, std::string_view wanted) { return entry.key_view() < wanted; });
    if (it == table.end() || it->key_view() != key)
        return nullptr;
    return &*it;
}

AssetEntry const* find_asset(AssetTable table, std::string_view request_path)
{
    std::string path = percent_decode(request_path);
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    // "/" goes straight to "/index.html", as does any path none of the candidates match.
    if (path != "/") {
        if (auto const* entry = find_exact_asset(table, path))
            return entry;
        if (auto const* entry = find_exact_asset(table, path + ".html"))
            return entry;
        // "/guide/" and "/guide" both look for "/guide/index.html".
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (auto const* entry = find_exact_asset(table, path + "/index.html"))
            return entry;
    }
    return find_exact_asset(table, "/index.html");
}

std::expected<std::string, std::string> decompress_asset(AssetEntry const& entry)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::unexpected("out of memory");

    std::string output;
    std::size_t available_in = entry.data_length;
    std::uint8_t const* next_in = entry.data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t const used = output.size();
        // Each round adds room for four times the compressed size, at least 64 KiB, and the resize
        // after the call trims what the decoder left unwritten.
        output.resize(used + std::max<std::size_t>(entry.data_length * 4, 64 * 1024));
        std::size_t available_out = output.size() - used;
        auto* next_out = reinterpret_cast<std::uint8_t*>(output.data() + used);
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        output.resize(output.size() - available_out);
    }
    std::string error;
    // All input is handed over at once, so a result still asking for more input means the data
    // ends early.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        error = result == BROTLI_DECODER_RESULT_ERROR
            ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))
            : "truncated compressed data";
    }
    // The error code is read from the state, so the message is built before the state is
    // destroyed.
    BrotliDecoderDestroyInstance(state);
    if (!error.empty())
        return std::unexpected("asset " + std::string(entry.key_view()) + " is damaged: " + error);
    return output;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the percent: "%20" becomes a space, while "%zz" or
        // a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int const high = hex_value(text[i + 1]);
            int const low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}

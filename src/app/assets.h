#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvra {

// One file of the front end, embedded compressed in the executable.
struct EmbeddedAsset {
  std::string_view path;    // "/index.html", "/assets/index-3f2a.js"
  std::string_view brotli;  // the file compressed with Brotli
  std::string_view gzip;    // the same file compressed with gzip
  size_t size = 0;          // the file's own length
};

// The front end built into this executable (a generated source).
std::span<const EmbeddedAsset> embedded_ui_assets();

// The asset for a request path ("/" is "/index.html"), or nullptr.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The Content-Type for a file by its extension.
std::string_view content_type_for(std::string_view path);

enum class AssetEncoding { Brotli, Gzip, Identity };

// The encoding to answer with, given the request's Accept-Encoding: br first, then gzip, else
// the decoded file.
AssetEncoding choose_encoding(std::string_view accept_encoding);

// The file's own bytes, for a client that accepts neither encoding.
Result<std::string> decode_asset(const EmbeddedAsset& asset);
AppError asset_decode_error(std::string_view path);

}  // namespace kelvra

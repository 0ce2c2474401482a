#include "app/assets.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kelvra {
namespace {

// Whether the Accept-Encoding list names `coding` (or "*") without refusing it with q=0.
bool accepts(std::string_view accept_encoding, std::string_view coding) {
  bool accepted = false;
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    size_t semicolon = item.find(';');
    std::string name = ascii_lower(trim_ascii(item.substr(0, semicolon)));
    if (name != coding && name != "*") continue;
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      std::string params = ascii_lower(item.substr(semicolon + 1));
      params.erase(std::remove_if(params.begin(), params.end(),
                                  [](char c) { return c == ' ' || c == '\t'; }),
                   params.end());
      if (params.rfind("q=", 0) == 0) {
        std::string_view q = std::string_view(params).substr(2);
        refused = q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    // An explicit entry for the coding wins over the wildcard.
    if (name == coding) return !refused;
    accepted = !refused;
  }
  return accepted;
}

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& type : kTypes) {
    if (path.size() >= type.extension.size() &&
        path.substr(path.size() - type.extension.size()) == type.extension)
      return type.content_type;
  }
  return "application/octet-stream";
}

AppError asset_decode_error(std::string_view path) {
  return AppError::message("embedded asset " + std::string(path) + " does not decode");
}

AssetEncoding choose_encoding(std::string_view accept_encoding) {
  if (accepts(accept_encoding, "br")) return AssetEncoding::Brotli;
  if (accepts(accept_encoding, "gzip")) return AssetEncoding::Gzip;
  return AssetEncoding::Identity;
}

}  // namespace kelvra

#include "core/data_store.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "platform/system.h"

namespace kelvra {
namespace fs = std::filesystem;

namespace {

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > text.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

AppError data_dir_unresolved_error() {
  return AppError::message("Could not resolve local data directory");
}

Result<fs::path> data_dir() {
  auto base = platform::local_app_data_folder();
  if (!base) return data_dir_unresolved_error();
  fs::path dir = *base / "Kelvra";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return AppError::io(ec.message());
  return dir;
}

Result<fs::path> document_path(const std::string& file_name) {
  auto dir = data_dir();
  if (!dir) return dir.error();
  return *dir / file_name;
}

Result<std::optional<Json>> read_document_json(const std::string& file_name) {
  auto path = document_path(file_name);
  if (!path) return path.error();
  std::error_code ec;
  if (fs::status(*path, ec).type() == fs::file_type::not_found) return std::optional<Json>{};

  // Any other failure, of the look-up or of the read, is reported with the system's reason.
  platform::FileContents file = platform::read_file(*path);
  if (!file.error.empty()) {
    return AppError::io(fmt::format("cannot {} {}: {}", file.opened ? "read" : "open",
                                    path->filename().string(), file.error));
  }
  const std::string& text = file.bytes;
  if (!is_valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
  try {
    return std::optional<Json>(parse_json(text));
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(json_error_text(e));
  }
}

Status write_document(const std::string& file_name, const Json& document) {
  auto path = document_path(file_name);
  if (!path) return path.error();
  std::string text;
  try {
    text = document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(json_error_text(e));
  }
  std::string error = platform::write_file_atomic(*path, text);
  if (!error.empty()) return AppError::io(error);
  return ok_status();
}

}  // namespace kelvra

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// The per-user data directory "Kelvra" under LocalAppData and its JSON documents.
// Every command reads a document from disk when it needs it; nothing is cached.

// Resolves the data directory, creating it and missing parents.
// "Could not resolve local data directory" when LocalAppData is unknown; Io when creation fails.
Result<std::filesystem::path> data_dir();

// The data directory joined with `file_name`.
Result<std::filesystem::path> document_path(const std::string& file_name);

// The document's JSON, or nullopt when the file does not exist (no file is created).
// An unreadable file or invalid UTF-8 is an Io error, a syntax error a Json error.
Result<std::optional<Json>> read_document_json(const std::string& file_name);

// Reads a document as a record: `absent` when the file does not exist; a syntax error, a missing
// member or a member of the wrong type (any nlohmann::json::exception thrown by `parse`) is a Json
// error and the file is left as it is.
template <typename T>
Result<T> read_document(const std::string& file_name, T absent,
                        const std::function<T(const Json&)>& parse) {
  auto json = read_document_json(file_name);
  if (!json) return json.error();
  if (!json->has_value()) return absent;
  try {
    return parse(**json);
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(json_error_text(e));
  }
}

// Reads a document as a declared record (core/record.h).
template <DeclaredRecord T>
Result<T> read_document(const std::string& file_name, T absent) {
  return read_document<T>(file_name, std::move(absent),
                          [](const Json& json) { return read_record<T>(json); });
}

// Writes the document pretty-printed (two-space indent, no trailing line break), atomically.
Status write_document(const std::string& file_name, const Json& document);

// The message for an unresolvable data directory.
AppError data_dir_unresolved_error();

}  // namespace kelvra

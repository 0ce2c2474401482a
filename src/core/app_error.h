#pragma once

#include <string>
#include <utility>

namespace kelvra {

// The one error type of commands and documents. Its display text is what the page receives.
struct AppError {
  enum class Kind { Message, Io, Json, Windows };

  Kind kind = Kind::Message;
  std::string detail;

  static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static AppError io(std::string error) { return {Kind::Io, std::move(error)}; }
  static AppError json(std::string error) { return {Kind::Json, std::move(error)}; }
  static AppError windows(std::string error) { return {Kind::Windows, std::move(error)}; }

  // "IO error: {error}", "JSON error: {error}", "Windows error: {error}" or the message itself.
  std::string display() const;
};

}  // namespace kelvra

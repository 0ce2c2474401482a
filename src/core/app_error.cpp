#include "core/app_error.h"

namespace kelvra {

std::string AppError::display() const {
  switch (kind) {
    case Kind::Message:
      return detail;
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::Json:
      return "JSON error: " + detail;
    case Kind::Windows:
      return "Windows error: " + detail;
  }
  return detail;
}

}  // namespace kelvra

#include "benchmark/capture_file.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "core/text.h"

namespace kelvra {
namespace {

constexpr size_t kChunkBytes = 256 * 1024;

// Hands the rest of `in` to `consume` in pieces.
template <typename Consume>
void read_pieces(std::ifstream& in, Consume consume) {
  std::string chunk(kChunkBytes, '\0');
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    consume(std::string_view(chunk.data(), static_cast<size_t>(in.gcount())));
  }
}

}  // namespace

void GrowingCaptureFile::read_new(CaptureCsvReader& reader, std::vector<double>& accepted) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(offset_));
  if (!in) return;
  read_pieces(in, [&](std::string_view piece) {
    offset_ += piece.size();
    reader.feed(piece, accepted);
  });
}

bool read_whole_capture(const std::filesystem::path& path, CaptureCsvReader& reader,
                        std::vector<double>& accepted) {
  bool mentions_cs2 = false;
  std::string carry;
  std::ifstream in(path, std::ios::binary);
  read_pieces(in, [&](std::string_view piece) {
    reader.feed(piece, accepted);
    if (mentions_cs2) return;
    // The last two bytes of the previous piece keep a name split across pieces findable.
    std::string window = carry + ascii_lower(piece);
    mentions_cs2 = window.find("cs2") != std::string::npos;
    carry = window.substr(window.size() - std::min<size_t>(2, window.size()));
  });
  reader.finish(accepted);
  return mentions_cs2;
}

}  // namespace kelvra

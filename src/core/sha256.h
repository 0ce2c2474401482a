#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra {

// SHA-256 (FIPS 180-4), fed in pieces: a file is hashed as it is read, never held whole.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent after it.
  std::array<uint8_t, 32> finish();

 private:
  void compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> block_{};
  size_t block_used_ = 0;
  uint64_t total_bytes_ = 0;
};

// The digest as 64 lower-case hex digits, as sha256sum and Get-FileHash (lower-cased) print it.
std::string sha256_hex(const std::array<uint8_t, 32>& digest);

// The hex digest of `bytes` in one call.
std::string sha256_hex(std::string_view bytes);

}  // namespace kelvra

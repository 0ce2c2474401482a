#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

// A memory kit's rated speed and CAS latency as its part number states them, with the scheme
// that decoded it ("Kingston FURY", "Corsair", ...).
struct PartNumberRating {
  std::string scheme;
  uint32_t speedMhz = 0;
  uint32_t casLatency = 0;
};

// Decodes the big memory vendors' part numbers ("KF560C36BBEK2-32" is DDR5-6000 CL36);
// nullopt for a part number no known scheme covers, which states no rating.
std::optional<PartNumberRating> rating_from_part_number(std::string_view part_number);

// SMBIOS memory types and form factors that mean the memory is soldered on the board (laptop
// LPDDR): it has no profile to load.
bool memory_is_soldered(std::optional<uint32_t> smbios_memory_type,
                        std::optional<uint32_t> form_factor);

}  // namespace kelvra

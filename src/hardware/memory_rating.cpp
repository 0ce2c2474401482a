#include "hardware/memory_rating.h"

#include <regex>
#include <vector>

#include "core/text_case.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

// One vendor's part-number scheme: the pattern's first group is the speed (in units of
// `speed_scale` MHz), the second the CAS latency.
struct PartNumberScheme {
  const char* name;
  std::regex pattern;
  uint32_t speed_scale;
};

const std::vector<PartNumberScheme>& schemes() {
  static const std::vector<PartNumberScheme> table = {
      // KF560C36BBEK2-32: FURY, DDR5, 60 hundred MHz, CL36; HX432C16PB3K2/16 is the older HyperX.
      {"Kingston FURY", std::regex(R"(^(?:KF|HX)[345](\d{2})C(\d{2}))"), 100},
      // KVR48U40BS8-16: ValueRAM at its JEDEC speed, DDR5-4800 CL40.
      {"Kingston ValueRAM", std::regex(R"(^KVR(\d{2})[A-Z](\d{2}))"), 100},
      // CMK32GX5M2B6000C36: capacity, DDR generation, module count, speed, CL.
      {"Corsair", std::regex(R"(^CM[A-Z0-9]*?\d+GX[345]M\d[A-Z](\d{4})C(\d{2}))"), 1},
      // F5-6000J3038F16GX2-TZ5N: DDR5-6000, CL30; F4-3600C16D-32GTZN: DDR4-3600, CL16.
      {"G.Skill", std::regex(R"(^F[345]-(\d{4})[A-Z](\d{2}))"), 1},
      // CP16G60C36U5B (Crucial Pro), BL2K16G36C16U4B (Ballistix), CT16G48C40U5 (JEDEC).
      {"Crucial", std::regex(R"(^(?:CT|CP|BL)(?:\dK)?\d+G(\d{2})C(\d{2}))"), 100},
      // FF3D532G6000HC38ADC01 (T-Force Delta), TF3D416G3200HC16FDC01: speed, then HC and CL.
      {"TeamGroup", std::regex(R"(^(?:TF|FF|TD|TL|TC|CT|UD)[A-Z0-9]*?\d+G(\d{4})HC(\d{2}))"), 1},
  };
  return table;
}

// SMBIOS memory types LPDDR to LPDDR5; LPDDR5X reports as LPDDR5.
bool is_lpddr(uint32_t type) {
  return (type >= 27 && type <= 30) || type == 35;
}

// Win32_PhysicalMemory form factors of chips on the board: SMD, BGA and FPBGA.
bool is_board_package(uint32_t form_factor) {
  return form_factor == 14 || form_factor == 21 || form_factor == 22;
}

}  // namespace

std::optional<PartNumberRating> rating_from_part_number(std::string_view part_number) {
  std::string text = upper_for_search(trim_unicode(part_number));
  for (const PartNumberScheme& scheme : schemes()) {
    std::smatch match;
    if (!std::regex_search(text, match, scheme.pattern)) continue;
    uint32_t speed = static_cast<uint32_t>(std::stoul(match[1].str())) * scheme.speed_scale;
    uint32_t latency = static_cast<uint32_t>(std::stoul(match[2].str()));
    if (speed == 0 || latency == 0) return std::nullopt;
    return PartNumberRating{scheme.name, speed, latency};
  }
  return std::nullopt;
}

bool memory_is_soldered(std::optional<uint32_t> smbios_memory_type,
                        std::optional<uint32_t> form_factor) {
  return (smbios_memory_type && is_lpddr(*smbios_memory_type)) ||
         (form_factor && is_board_package(*form_factor));
}

}  // namespace kelvra

#include "hardware/vendor.h"

#include "core/text_case.h"

namespace kelvra {
namespace {

std::string vendor_text(const CpuInfo& cpu) {
  return lower_for_search(cpu.vendor);
}

bool names_amd(const std::string& text) {
  return contains(text, "amd") || contains(text, "advanced micro devices");
}

}  // namespace

bool is_amd_cpu(const CpuInfo& cpu) {
  return names_amd(vendor_text(cpu));
}

bool is_intel_cpu(const CpuInfo& cpu) {
  std::string text = vendor_text(cpu);
  return !names_amd(text) && contains(text, "intel");
}

}  // namespace kelvra

#include "hardware/vendor.h"

#include "hardware/text_case.h"

namespace kelvra {
namespace {

std::string vendor_text(const CpuInfo& cpu) {
  return lower_for_search(cpu.vendor.empty() ? cpu.model : cpu.vendor);
}

}  // namespace

bool is_amd_cpu(const CpuInfo& cpu) {
  return contains(vendor_text(cpu), "amd");
}

bool is_intel_cpu(const CpuInfo& cpu) {
  std::string text = vendor_text(cpu);
  return !contains(text, "amd") && contains(text, "intel");
}

}  // namespace kelvra

#include "platform/power.h"

#include <functional>

#include <fmt/format.h>

#include "sim/power_state.h"

namespace kelvra {
namespace {

const char* side_of(PowerSource source) {
  return source == PowerSource::ac ? "ac" : "dc";
}

// The message of a failed call, worded as the Windows definition words it.
AppError power_error(const char* function, uint32_t code) {
  return AppError::message(fmt::format("{} failed: {}", function, sim::sim_error_text(code)));
}

// Runs `change` on the machine state; its error code becomes the call's failure.
Status change_power(const char* function, const std::function<uint32_t(sim::Json&)>& change) {
  uint32_t code = 0;
  sim::with_machine_state([&](sim::Json& state) {
    code = change(state);
    return code == 0;
  });
  if (code != 0) return power_error(function, code);
  return ok_status();
}

}  // namespace

Result<std::string> power_active_scheme() {
  std::string scheme;
  sim::view_machine_state(
      [&](const sim::Json& state) { scheme = state["power"]["activeScheme"].get<std::string>(); });
  return scheme;
}

Status power_set_active_scheme(const std::string& scheme) {
  return change_power("PowerSetActiveScheme",
                      [&](sim::Json& state) { return sim::sim_set_active_scheme(state, scheme); });
}

Result<std::vector<std::string>> power_list_schemes() {
  std::vector<std::string> schemes;
  sim::view_machine_state([&](const sim::Json& state) {
    for (const auto& scheme : state["power"]["schemes"]) schemes.push_back(scheme["guid"]);
  });
  return schemes;
}

Result<std::string> power_duplicate_scheme(const std::string& source,
                                           const std::optional<std::string>& destination) {
  std::string created;
  auto done = change_power("PowerDuplicateScheme", [&](sim::Json& state) {
    return sim::sim_duplicate_scheme(state, source, destination.value_or(""), created);
  });
  if (!done) return done.error();
  return created;
}

Status power_delete_scheme(const std::string& scheme) {
  return change_power("PowerDeleteScheme",
                      [&](sim::Json& state) { return sim::sim_delete_scheme(state, scheme); });
}

Result<std::optional<uint32_t>> power_read_index(const std::string& scheme,
                                                 const std::string& subgroup,
                                                 const std::string& setting, PowerSource source) {
  uint32_t code = 0;
  uint32_t value = 0;
  sim::view_machine_state([&](const sim::Json& state) {
    code = sim::sim_read_power_index(state, scheme, subgroup, setting, side_of(source), value);
  });
  if (code == sim::kSimFileNotFound) return std::optional<uint32_t>();
  if (code != 0) {
    return power_error(
        source == PowerSource::ac ? "PowerReadACValueIndex" : "PowerReadDCValueIndex", code);
  }
  return std::optional<uint32_t>(value);
}

Status power_write_index(const std::string& scheme, const std::string& subgroup,
                         const std::string& setting, PowerSource source, uint32_t value) {
  return change_power(
      source == PowerSource::ac ? "PowerWriteACValueIndex" : "PowerWriteDCValueIndex",
      [&](sim::Json& state) {
        return sim::sim_write_power_index(state, scheme, subgroup, setting, side_of(source), value);
      });
}

}  // namespace kelvra

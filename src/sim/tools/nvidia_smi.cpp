// nvidia-smi: --query-gpu with --format=csv[,noheader][,nounits], and -pl within the board limits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "sim/processes.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace {

std::string watts(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

struct QueryField {
  std::string value;
  std::string unit;  // "" when none
  std::string header_unit;
};

// A limit in watts, 0 where the card states none.
double stated_watts(const Json& limits, const char* key) {
  const Json& value = limits.is_object() ? limits.value(key, Json()) : Json();
  return value.is_number() ? value.get<double>() : 0.0;
}

// The card's readings: the profile's idle values, or a loaded card while the game runs.
Json gpu_now(const Json& state) {
  Json gpu = state["gpu"];
  if (sim_process_ids(state, "cs2.exe").empty()) return gpu;
  double limit = gpu.contains("limits") ? stated_watts(gpu["limits"], "currentW") : 0.0;
  gpu["utilizationPct"] = 97;
  gpu["temperatureC"] = gpu.value("temperatureC", 0) + 13;
  // A card without a stated limit keeps drawing what the profile gives it.
  if (limit > 0) gpu["powerDrawW"] = std::round(limit * 91.0) / 100.0;
  return gpu;
}

// nvidia-smi sees only NVIDIA's cards, whatever WMI lists first.
std::string nvidia_adapter_name(const Json& state) {
  for (const auto& adapter : state["wmi"]["videoControllers"]) {
    if (adapter.value("AdapterCompatibility", Json()) == "NVIDIA") return adapter.value("Name", "");
  }
  return "";
}

// A power reading the card does not state (laptop GPUs, older cards) prints "[N/A]" without unit.
QueryField power_field(const Json& limits, const char* key) {
  const Json& value = limits.is_object() ? limits.value(key, Json()) : Json();
  if (!value.is_number()) return QueryField{"[N/A]", "", " [W]"};
  return QueryField{watts(value.get<double>()), " W", " [W]"};
}

std::optional<QueryField> query_field(const Json& gpu, const Json& state, const std::string& name) {
  const Json& limits = gpu["limits"];
  if (name == "utilization.gpu")
    return QueryField{std::to_string(gpu.value("utilizationPct", 0)), " %", " [%]"};
  if (name == "temperature.gpu")
    return QueryField{std::to_string(gpu.value("temperatureC", 0)), "", ""};
  if (name == "power.draw") return QueryField{watts(gpu.value("powerDrawW", 0.0)), " W", " [W]"};
  if (name == "power.limit" || name == "enforced.power.limit")
    return power_field(limits, "currentW");
  if (name == "power.min_limit") return power_field(limits, "minW");
  if (name == "power.max_limit") return power_field(limits, "maxW");
  if (name == "power.default_limit") return power_field(limits, "defaultW");
  if (name == "name") return QueryField{nvidia_adapter_name(state), "", ""};
  if (name == "pci.bus_id") return QueryField{gpu.value("busId", ""), "", ""};
  if (name == "driver_version") return QueryField{"566.14", "", ""};
  if (name == "count") return QueryField{"1", "", ""};
  return std::nullopt;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

ToolResult query_gpu(const Json& state, const std::string& fields, const std::string& format) {
  auto options = split(format, ',');
  auto has = [&](const char* option) {
    return std::find(options.begin(), options.end(), option) != options.end();
  };
  if (options.empty() || options[0] != "csv") {
    return {2, "", "Only CSV output format is supported for --query-gpu.\n"};
  }
  std::string header, row;
  for (const auto& name : split(fields, ',')) {
    auto field = query_field(gpu_now(state), state, name);
    if (!field) return {2, "Field \"" + name + "\" is not a valid field to query.\n\n", ""};
    header += (header.empty() ? "" : ", ") + name + (has("nounits") ? "" : field->header_unit);
    row += (row.empty() ? "" : ", ") + field->value + (has("nounits") ? "" : field->unit);
  }
  return {0, (has("noheader") ? "" : header + "\n") + row + "\n", ""};
}

// Sets one card's limit within its range; false with nvidia-smi's refusal in `result` otherwise.
bool set_card_limit(Json& limits, const std::string& bus, double requested, ToolResult& result) {
  double low = limits.value("minW", 0.0), high = limits.value("maxW", 0.0);
  if (requested < low || requested > high) {
    result = {2,
              "Provided power limit " + watts(requested) +
                  " W is not a valid power limit which should be between " + watts(low) +
                  " W and " + watts(high) + " W for GPU " + bus +
                  "\nTerminating early due to previous errors.\n",
              ""};
    return false;
  }
  double previous = limits.value("currentW", 0.0);
  limits["currentW"] = requested;
  result.out += "Power limit for GPU " + bus + " was set to " + watts(requested) + " W from " +
                watts(previous) + " W.\n";
  return true;
}

// Without "-i" the real tool sets every card: the first and each of `otherCards`.
ToolResult set_power_limit(const std::string& text, bool every_card) {
  char* end = nullptr;
  double requested = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') return {2, "", "Invalid power limit: " + text + "\n"};
  ToolResult result;
  with_machine_state([&](Json& state) {
    std::string bus = state["gpu"].value("busId", "");
    if (!sim_elevated(state)) {
      result = {4,
                "Unable to set power limit for GPU " + bus +
                    ": Insufficient Permissions\n"
                    "Terminating early due to previous errors.\n",
                ""};
      return false;
    }
    // A card whose limit is not the user's to set (most laptop GPUs) is skipped with a warning,
    // and nvidia-smi still exits 0.
    if (!state["gpu"].value("powerLimitSettable", true)) {
      result = {0,
                "Changing power management limit is not supported for GPU: " + bus +
                    ".\nTreating as warning and moving on.\nAll done.\n",
                ""};
      return false;
    }
    if (!set_card_limit(state["gpu"]["limits"], bus, requested, result)) return false;
    if (every_card) {
      for (Json& card : state["gpu"]["otherCards"]) {
        if (!set_card_limit(card["limits"], card.value("busId", ""), requested, result)) {
          return false;
        }
      }
    }
    result.out += "\nAll done.\n";
    return true;
  });
  return result;
}

// "--name=value", "-name=value" or "-name value".
std::optional<std::string> option_value(const ToolArgs& args, size_t& i,
                                        const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (args[i] == name) {
      if (i + 1 >= args.size()) return std::string();
      return args[++i];
    }
    if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

ToolResult nvidia_smi_tool(const ToolArgs& args) {
  Json state = read_machine_state();
  if (!state["gpu"].value("nvidiaSmi", false)) {
    return {9,
            "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver. Make "
            "sure that the latest NVIDIA driver is installed and running.\n\n",
            ""};
  }
  std::string fields, format, limit;
  bool one_card = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto value = option_value(args, i, {"--query-gpu"}))
      fields = *value;
    else if (auto value = option_value(args, i, {"--format"}))
      format = *value;
    else if (auto value = option_value(args, i, {"-pl", "--power-limit"}))
      limit = *value;
    else if (auto value = option_value(args, i, {"-i", "--id"})) {
      if (*value != "0" && *value != state["gpu"].value("busId", "")) {
        return {6, "No devices were found\n", ""};
      }
      one_card = true;
    } else {
      return {2, "Invalid combination of input arguments. Please run 'nvidia-smi -h' for help.\n\n",
              ""};
    }
  }
  if (!limit.empty()) return set_power_limit(limit, !one_card);
  if (!fields.empty()) return query_gpu(state, fields, format);
  const Json gpu = gpu_now(state);
  std::string name = nvidia_adapter_name(state);
  return {0,
          "+---------------------------------------------------------------------------------------"
          "--+\n"
          "| NVIDIA-SMI 566.14                 Driver Version: 566.14         CUDA Version: 12.7   "
          "  |\n"
          "|-----------------------------------------+------------------------+--------------------"
          "--+\n"
          "| 0  " +
              name + "  " + std::to_string(gpu.value("temperatureC", 0)) + "C  " +
              watts(gpu.value("powerDrawW", 0.0)) + "W / " +
              watts(stated_watts(gpu["limits"], "currentW")) + "W  " +
              std::to_string(gpu.value("utilizationPct", 0)) +
              "%\n"
              "+-----------------------------------------------------------------------------------"
              "------+\n",
          ""};
}

}  // namespace kelvra::sim

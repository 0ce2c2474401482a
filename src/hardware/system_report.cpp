#include "hardware/system_report.h"

#include <fmt/format.h>

namespace kelvra {
namespace {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Reads the members of one JSON object; messages name the member by its path in the report.
class ObjectReader {
 public:
  ObjectReader(const Json& value, std::string path) : object_(value), path_(std::move(path)) {
    if (!object_.is_object()) throw wrong_type(object_, path_, "a map");
  }

  const Json& required(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end()) {
      throw nlohmann::json::out_of_range::create(403, fmt::format("missing field `{}`", where(key)),
                                                 &object_);
    }
    return *it;
  }

  // Null when the member is missing or null.
  const Json& optional(const char* key) const {
    static const Json kNull;
    auto it = object_.find(key);
    return it == object_.end() ? kNull : *it;
  }

  std::string text(const char* key) const { return as_text(required(key), where(key)); }
  uint32_t u32(const char* key) const { return as_u32(required(key), where(key)); }
  double f64(const char* key) const { return as_f64(required(key), where(key)); }
  bool flag(const char* key) const { return as_flag(required(key), where(key)); }

  std::optional<std::string> optional_text(const char* key) const {
    const Json& value = optional(key);
    if (value.is_null()) return std::nullopt;
    return as_text(value, where(key));
  }
  std::optional<uint32_t> optional_u32(const char* key) const {
    const Json& value = optional(key);
    if (value.is_null()) return std::nullopt;
    return as_u32(value, where(key));
  }
  std::optional<double> optional_f64(const char* key) const {
    const Json& value = optional(key);
    if (value.is_null()) return std::nullopt;
    return as_f64(value, where(key));
  }

  std::string where(const char* key) const {
    return path_.empty() ? std::string(key) : path_ + "." + key;
  }

  static nlohmann::json::type_error wrong_type(const Json& value, const std::string& path,
                                               std::string_view expected) {
    std::string text = fmt::format("invalid type: {}, expected {}", describe(value), expected);
    if (!path.empty()) text += fmt::format(" at `{}`", path);
    return nlohmann::json::type_error::create(302, text, &value);
  }

  static std::string as_text(const Json& value, const std::string& path) {
    if (!value.is_string()) throw wrong_type(value, path, "a string");
    return value.get<std::string>();
  }

  static uint32_t as_u32(const Json& value, const std::string& path) {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFull) {
      return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      int64_t number = value.get<int64_t>();
      if (number >= 0 && number <= 0xFFFFFFFFll) return static_cast<uint32_t>(number);
    }
    if (value.is_number_integer()) {
      throw nlohmann::json::type_error::create(
          302, fmt::format("invalid value: {}, expected u32 at `{}`", describe(value), path),
          &value);
    }
    throw wrong_type(value, path, "u32");
  }

  static double as_f64(const Json& value, const std::string& path) {
    if (!value.is_number()) throw wrong_type(value, path, "f64");
    return value.get<double>();
  }

  static bool as_flag(const Json& value, const std::string& path) {
    if (!value.is_boolean()) throw wrong_type(value, path, "a boolean");
    return value.get<bool>();
  }

 private:
  const Json& object_;
  std::string path_;
};

// Every element of a list member; a single object stands for a list of one.
template <typename Read>
auto read_list(const Json& value, const std::string& path, Read read) {
  using Item = decltype(read(value, path));
  std::vector<Item> items;
  if (value.is_object()) {
    items.push_back(read(value, path));
    return items;
  }
  if (!value.is_array()) throw ObjectReader::wrong_type(value, path, "a sequence");
  for (size_t i = 0; i < value.size(); ++i) {
    items.push_back(read(value[i], fmt::format("{}[{}]", path, i)));
  }
  return items;
}

CpuInfo read_cpu(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.text("vendor"),           in.text("model"),          in.u32("cores"),
          in.u32("logicalProcessors"), in.text("generationHint"), in.optional_u32("baseClockMhz")};
}

GpuInfo read_gpu(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.text("vendor"), in.text("model"), in.optional_u32("vramMb"),
          in.optional_text("driverVersion")};
}

RamInfo read_ram(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.f64("totalGb"), in.optional_u32("speedMhz"), in.optional_u32("ratedSpeedMhz"),
          in.flag("xmpProfileDetected"), in.flag("runningBelowRated")};
}

StorageInfo read_storage(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.text("model"), in.text("kind"), in.f64("sizeGb"), in.optional_f64("freeGb")};
}

MotherboardInfo read_motherboard(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.text("manufacturer"), in.text("model"), in.optional_text("biosVersion"),
          in.optional_text("biosVendor")};
}

MonitorInfo read_monitor(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.text("name"), in.optional_u32("refreshHz"), in.optional_text("resolution")};
}

WindowsInfo read_windows(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.text("version"), in.text("build"), in.text("edition")};
}

ScoreFactor read_factor(const Json& value, const std::string& path) {
  ObjectReader in(value, path);
  return {in.text("label"), in.u32("points"), in.u32("maxPoints"), in.text("note")};
}

std::string read_warning(const Json& value, const std::string& path) {
  return ObjectReader::as_text(value, path);
}

template <typename T>
Json json_list(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(to_json(item));
  return list;
}

Json json_optional_f64(const std::optional<double>& value) {
  return value ? json_f64(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const CpuInfo& cpu) {
  Json json = Json::object();
  json["vendor"] = cpu.vendor;
  json["model"] = cpu.model;
  json["cores"] = cpu.cores;
  json["logicalProcessors"] = cpu.logicalProcessors;
  json["generationHint"] = cpu.generationHint;
  json["baseClockMhz"] = json_optional(cpu.baseClockMhz);
  return json;
}

Json to_json(const GpuInfo& gpu) {
  Json json = Json::object();
  json["vendor"] = gpu.vendor;
  json["model"] = gpu.model;
  json["vramMb"] = json_optional(gpu.vramMb);
  json["driverVersion"] = json_optional(gpu.driverVersion);
  return json;
}

Json to_json(const RamInfo& ram) {
  Json json = Json::object();
  json["totalGb"] = json_f64(ram.totalGb);
  json["speedMhz"] = json_optional(ram.speedMhz);
  json["ratedSpeedMhz"] = json_optional(ram.ratedSpeedMhz);
  json["xmpProfileDetected"] = ram.xmpProfileDetected;
  json["runningBelowRated"] = ram.runningBelowRated;
  return json;
}

Json to_json(const StorageInfo& storage) {
  Json json = Json::object();
  json["model"] = storage.model;
  json["kind"] = storage.kind;
  json["sizeGb"] = json_f64(storage.sizeGb);
  json["freeGb"] = json_optional_f64(storage.freeGb);
  return json;
}

Json to_json(const MotherboardInfo& motherboard) {
  Json json = Json::object();
  json["manufacturer"] = motherboard.manufacturer;
  json["model"] = motherboard.model;
  json["biosVersion"] = json_optional(motherboard.biosVersion);
  json["biosVendor"] = json_optional(motherboard.biosVendor);
  return json;
}

Json to_json(const MonitorInfo& monitor) {
  Json json = Json::object();
  json["name"] = monitor.name;
  json["refreshHz"] = json_optional(monitor.refreshHz);
  json["resolution"] = json_optional(monitor.resolution);
  return json;
}

Json to_json(const WindowsInfo& windows) {
  Json json = Json::object();
  json["version"] = windows.version;
  json["build"] = windows.build;
  json["edition"] = windows.edition;
  return json;
}

Json to_json(const ScoreFactor& factor) {
  Json json = Json::object();
  json["label"] = factor.label;
  json["points"] = factor.points;
  json["maxPoints"] = factor.maxPoints;
  json["note"] = factor.note;
  return json;
}

Json to_json(const SystemReport& report) {
  Json json = Json::object();
  json["cpu"] = to_json(report.cpu);
  json["gpu"] = to_json(report.gpu);
  json["ram"] = to_json(report.ram);
  json["storage"] = json_list(report.storage);
  json["motherboard"] = to_json(report.motherboard);
  json["monitors"] = json_list(report.monitors);
  json["windows"] = to_json(report.windows);
  json["performanceScore"] = report.performanceScore;
  json["scoreBreakdown"] = json_list(report.scoreBreakdown);
  json["scannedAt"] = report.scannedAt;
  json["isDemoData"] = report.isDemoData;
  json["scanMethod"] = report.scanMethod;
  json["scanWarnings"] = report.scanWarnings;
  return json;
}

SystemReport system_report_from_json(const Json& json) {
  ObjectReader in(json, "");
  SystemReport report;
  report.cpu = read_cpu(in.required("cpu"), "cpu");
  report.gpu = read_gpu(in.required("gpu"), "gpu");
  report.ram = read_ram(in.required("ram"), "ram");
  report.storage = read_list(in.required("storage"), "storage", read_storage);
  report.motherboard = read_motherboard(in.required("motherboard"), "motherboard");
  report.monitors = read_list(in.required("monitors"), "monitors", read_monitor);
  report.windows = read_windows(in.required("windows"), "windows");

  // The score and scan fields are the scan's own; a page may leave them out.
  if (const Json& value = in.optional("performanceScore"); !value.is_null()) {
    report.performanceScore = ObjectReader::as_u32(value, "performanceScore");
  }
  if (const Json& value = in.optional("scoreBreakdown"); !value.is_null()) {
    report.scoreBreakdown = read_list(value, "scoreBreakdown", read_factor);
  }
  if (const Json& value = in.optional("scannedAt"); !value.is_null()) {
    report.scannedAt = ObjectReader::as_text(value, "scannedAt");
  }
  if (const Json& value = in.optional("isDemoData"); !value.is_null()) {
    report.isDemoData = ObjectReader::as_flag(value, "isDemoData");
  }
  if (const Json& value = in.optional("scanMethod"); !value.is_null()) {
    report.scanMethod = ObjectReader::as_text(value, "scanMethod");
  }
  if (const Json& value = in.optional("scanWarnings"); !value.is_null()) {
    report.scanWarnings = read_list(value, "scanWarnings", read_warning);
  }
  return report;
}

}  // namespace kelvra

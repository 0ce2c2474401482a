#include "hardware/system_report.h"

#include <fmt/format.h>

#include "hardware/json_reader.h"

namespace kelvra {
namespace {

// Every element of a list member; a single object stands for a list of one.
template <typename Read>
auto read_list(const Json& value, const std::string& path, Read read) {
  using Item = decltype(read(value, path));
  std::vector<Item> items;
  if (value.is_object()) {
    items.push_back(read(value, path));
    return items;
  }
  if (!value.is_array()) throw JsonObjectReader::wrong_type(value, path, "a sequence");
  for (size_t i = 0; i < value.size(); ++i) {
    items.push_back(read(value[i], fmt::format("{}[{}]", path, i)));
  }
  return items;
}

CpuInfo read_cpu(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.text("vendor"),           in.text("model"),          in.u32("cores"),
          in.u32("logicalProcessors"), in.text("generationHint"), in.optional_u32("baseClockMhz")};
}

GpuInfo read_gpu(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.text("vendor"), in.text("model"), in.optional_u32("vramMb"),
          in.optional_text("driverVersion")};
}

RamInfo read_ram(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.f64("totalGb"), in.optional_u32("speedMhz"), in.optional_u32("ratedSpeedMhz"),
          in.flag("xmpProfileDetected"), in.flag("runningBelowRated")};
}

StorageInfo read_storage(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.text("model"), in.text("kind"), in.f64("sizeGb"), in.optional_f64("freeGb")};
}

MotherboardInfo read_motherboard(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.text("manufacturer"), in.text("model"), in.optional_text("biosVersion"),
          in.optional_text("biosVendor")};
}

MonitorInfo read_monitor(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.text("name"), in.optional_u32("refreshHz"), in.optional_text("resolution")};
}

WindowsInfo read_windows(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.text("version"), in.text("build"), in.text("edition")};
}

ScoreFactor read_factor(const Json& value, const std::string& path) {
  JsonObjectReader in(value, path);
  return {in.text("label"), in.u32("points"), in.u32("maxPoints"), in.text("note")};
}

std::string read_warning(const Json& value, const std::string& path) {
  return JsonObjectReader::as_text(value, path);
}

template <typename T>
Json json_list(const std::vector<T>& items) {
  return json_array(items, [](const T& item) { return to_json(item); });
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
  JsonObjectReader in(json, "");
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
    report.performanceScore = JsonObjectReader::as_u32(value, "performanceScore");
  }
  if (const Json& value = in.optional("scoreBreakdown"); !value.is_null()) {
    report.scoreBreakdown = read_list(value, "scoreBreakdown", read_factor);
  }
  if (const Json& value = in.optional("scannedAt"); !value.is_null()) {
    report.scannedAt = JsonObjectReader::as_text(value, "scannedAt");
  }
  if (const Json& value = in.optional("isDemoData"); !value.is_null()) {
    report.isDemoData = JsonObjectReader::as_flag(value, "isDemoData");
  }
  if (const Json& value = in.optional("scanMethod"); !value.is_null()) {
    report.scanMethod = JsonObjectReader::as_text(value, "scanMethod");
  }
  if (const Json& value = in.optional("scanWarnings"); !value.is_null()) {
    report.scanWarnings = read_list(value, "scanWarnings", read_warning);
  }
  return report;
}

}  // namespace kelvra

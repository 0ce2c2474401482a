#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "hardware/system_report.h"
#include "support/fixtures.h"

namespace kelvra::testing {

// A complete report as a scan writes it, for tests that change one field.
inline SystemReport sample_report() {
  SystemReport report;
  report.cpu = {"AuthenticAMD", "AMD Ryzen 7 7800X3D 8-Core Processor", 8, 16, "Zen 3", 4201};
  report.gpu = {"NVIDIA", "NVIDIA GeForce RTX 4070", 12282, "32.0.15.6094"};
  report.ram = {32.0, 4800, std::nullopt, false, false};
  report.storage = {{"Samsung SSD 990 PRO 2TB", "SSD/NVMe", 1863.0, std::nullopt}};
  report.motherboard = {"ASUSTeK COMPUTER INC.", "ROG STRIX B650E-F GAMING WIFI", "2611",
                        "American Megatrends Inc."};
  report.monitors = {{"VG27AQML1A", std::nullopt, std::nullopt}};
  report.windows = {"Microsoft Windows 11 Pro", "22631", "64-bit"};
  report.scannedAt = "2026-12-13T10:00:00+00:00";
  report.scanMethod = "WMI";
  return report;
}

// The instances of a `Format-List *` output as ConvertTo-Json would write their properties: a
// blank line between instances, "Name : value" lines, a wrapped value continued on lines that
// start with blanks; an empty value is null, a whole number a number, anything else a text.
inline Json format_list_instances(const std::string& text) {
  Json instances = Json::array();
  Json current = Json::object();
  std::string last_key;
  size_t value_column = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) {
      if (!current.empty()) instances.push_back(current);
      current = Json::object();
      continue;
    }
    if (line.front() == ' ' && !last_key.empty()) {
      // A wrapped value goes on in the column where the values start.
      current[last_key] = current[last_key].get<std::string>() + line.substr(value_column);
      continue;
    }
    size_t colon = line.find(" :");
    std::string key = line.substr(0, line.find(' '));
    value_column = colon + 3;
    std::string value = value_column <= line.size() ? line.substr(value_column) : "";
    last_key = key;
    bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    current[key] = value.empty() ? Json() : digits ? Json(std::stoull(value)) : Json(value);
  }
  if (!current.empty()) instances.push_back(current);
  return instances;
}

// The rows of a PowerShell table (`Format-Table` output): the columns are where the header's
// dashes are; every cell is trimmed.
inline std::vector<std::map<std::string, std::string>> table_rows(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  size_t dashes = 0;
  while (dashes < lines.size() && lines[dashes].rfind("--", 0) != 0) ++dashes;
  std::vector<std::pair<size_t, size_t>> columns;
  const std::string& rule = lines.at(dashes);
  for (size_t at = rule.find('-'); at != std::string::npos;) {
    size_t end = rule.find(' ', at);
    size_t next = rule.find('-', end == std::string::npos ? rule.size() : end);
    columns.push_back({at, next == std::string::npos ? std::string::npos : next - at});
    at = next;
  }
  auto cell = [](const std::string& line, std::pair<size_t, size_t> column) {
    if (column.first >= line.size()) return std::string();
    std::string text = line.substr(column.first, column.second);
    size_t begin = text.find_first_not_of(' ');
    return begin == std::string::npos ? std::string()
                                      : text.substr(begin, text.find_last_not_of(' ') - begin + 1);
  };
  std::vector<std::map<std::string, std::string>> rows;
  for (size_t i = dashes + 1; i < lines.size(); ++i) {
    if (lines[i].find_first_not_of(' ') == std::string::npos) continue;
    std::map<std::string, std::string> row;
    for (const auto& column : columns)
      row[cell(lines[dashes - 1], column)] = cell(lines[i], column);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kelvra::testing

// Prints, as one JSON object, the records Kelvra builds from what its reading scripts answer on the
// machine at hand: the hardware report, the detection pass over the whole catalog, the TCP,
// adapter, DNS and Defender reads, and the undo journal's records that the network actions save.
// The suite runs it once against the simulated PowerShell and once against a real one on the same
// machine state; the two must print the same.
#include <iostream>

#include "backup/undo_journal.h"
#include "core/json.h"
#include "hardware/core_topology.h"
#include "hardware/hardware_scan.h"
#include "platform/process_runner.h"
#include "tweaks/catalog.h"
#include "tweaks/detection.h"
#include "tweaks/network_actions.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

constexpr std::chrono::milliseconds kAnswerLimit{120000};

template <typename T, typename Write>
Json record_of(const Result<T>& result, Write write) {
  if (!result) return Json{{"error", result.error().display()}};
  return write(*result);
}

Json scan_record() {
  return record_of(scan_hardware(), [](const SystemReport& report) {
    Json json = to_json(report);
    json.erase("scannedAt");
    return json;
  });
}

Json detection_record() {
  const auto catalog = tweak_catalog();
  // The answers are compared, not the speed: a loaded machine gets as long as it needs.
  const auto states = detect_tweaks(catalog, kAnswerLimit);
  Json record = Json::object();
  for (size_t i = 0; i < catalog.size(); ++i) {
    record[catalog[i].id] = std::string(detected_state_text(states[i]));
  }
  return record;
}

Json tcp_global_record() {
  return record_of(read_tcp_global(), [](const std::string& output) {
    Json record = Json::object();
    for (const char* keyword : {"autotuninglevel", "ecncapability", "rss", "timestamps"}) {
      auto value = tcp_global_value(output, tcp_global_property(keyword));
      record[keyword] = value ? Json(*value) : Json();
    }
    return record;
  });
}

// A script's JSON as read, its objects' keys in one order (a hash table's order is PowerShell's).
Json json_record(const Json& json) {
  return Json::parse(nlohmann::json(json).dump());
}

Json text_record(const Result<std::string>& text) {
  return record_of(text, [](const std::string& value) { return Json(value); });
}

// The undo journal's records that the network actions' saves write, without their times.
Json undo_record() {
  Json saves = Json::object();
  auto status_of = [](const Status& status) {
    return status ? Json("saved") : Json(status.error().display());
  };
  saves["interfaceValues"] = status_of(save_interface_values_before(nagle_value_names()));
  saves["adapterEee"] = status_of(save_adapter_eee_before());
  saves["dns"] = status_of(save_dns_before());
  Json records = record_of(read_undo_journal(), [](const UndoJournal& journal) {
    Json list = Json::array();
    for (const auto& record : journal.records) {
      Json json = to_json(record);
      json.erase("recordedAt");
      list.push_back(json);
    }
    return list;
  });
  return Json{{"saves", saves}, {"records", records}};
}

}  // namespace
}  // namespace kelvra

int main() {
  using namespace kelvra;
  Json records = {
      {"scan", scan_record()},
      {"coreTopologyScript", record_of(run_powershell_json(core_topology_script()), json_record)},
      {"detection", detection_record()},
      {"tcpGlobal", tcp_global_record()},
      {"initialRto", record_of(read_initial_rto(),
                               [](const std::optional<uint32_t>& value) {
                                 return value ? Json(*value) : Json();
                               })},
      {"nagleCheck", text_record(run_check_script(nagle_check_script()))},
      {"eeeCheck", text_record(run_check_script(eee_check_script()))},
      {"defenderExclusion",
       record_of(check_defender_exclusion(), [](bool found) { return Json(found); })},
      {"defenderList", record_of(run_powershell_json(defender_list_script()), json_record)},
      {"undo", undo_record()},
  };
  std::cout << records.dump(2) << "\n";
  return 0;
}

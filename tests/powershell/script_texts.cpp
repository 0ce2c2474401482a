// Prints every script Kelvra can send to PowerShell as one JSON list, for the suite that hands them
// to a real PowerShell. Each builder is written once with harmless values (the baseline) and, for
// each value from outside that reaches it, once per hostile value in that place:
//   {"script", "parameter", "input", "text", "baseline", "refused"}
// "refused" is the runner's error for a script whose command line Windows could not carry, else
// null.
#include <iostream>

#include "app/script_catalog.h"
#include "core/json.h"
#include "platform/process_runner.h"
#include "support/script_values.h"

namespace kelvra {
namespace {

constexpr const char* kHarmless = "harmless";

// What a PowerShell script could misread: the shared awkward values, and values whose script
// would pass Windows' command line: as written, once its quotes are doubled, and once Windows'
// own quoting escapes each double quote.
std::vector<std::string> hostile_values() {
  std::vector<std::string> values = testing::kAwkwardScriptValues;
  values.insert(values.end(),
                {"a; Stop-Computer; b", "x' ; Stop-Computer ; '", "tab\there | Out-Null",
                 "\u201Cdouble\u201D \u201Elow\u201C \u201Ereversed\u201F",
                 "\u0444\u0430\u0439\u043b \u6587\u4ef6 \u0645\u0644\u0641 \U0001F3AE",
                 std::string(33000, 'x'), std::string(17000, '\''), std::string(17000, '"'),
                 std::string(12000, '\\') + "\u2019"});
  return values;
}

Json entry(const ScriptBuilder& builder, const Json& parameter, const Json& input,
           const std::string& text, const std::string& baseline) {
  auto fits = command_line_fits("powershell", powershell_args(text));
  return Json{{"script", builder.name}, {"parameter", parameter},
              {"input", input},         {"text", text},
              {"baseline", baseline},   {"refused", fits ? Json() : Json(fits.error().display())}};
}

}  // namespace
}  // namespace kelvra

int main() {
  using namespace kelvra;
  const auto hostile = hostile_values();
  Json entries = Json::array();
  for (const auto& builder : script_builders()) {
    std::vector<std::string> harmless(builder.parameters.size(), kHarmless);
    const std::string baseline = builder.build(harmless);
    entries.push_back(entry(builder, Json(), Json(), baseline, baseline));
    for (size_t place = 0; place < builder.parameters.size(); ++place) {
      for (const auto& value : hostile) {
        std::vector<std::string> values = harmless;
        values[place] = value;
        entries.push_back(
            entry(builder, builder.parameters[place], value, builder.build(values), baseline));
      }
    }
  }
  std::cout << entries.dump() << "\n";
  return 0;
}

// The program's list of script builders against the simulated PowerShell's recognisers: each
// script the list writes names itself on its first line and is taken by the recogniser of that
// name, and every recogniser answers a script that the list writes.
#include <gtest/gtest.h>

#include <set>

#include "app/script_catalog.h"
#include "platform/script_name.h"
#include "sim/tools/ps_scripts.h"
#include "sim/tools/ps_tokens.h"

namespace kelvra::sim {
namespace {

TEST(ScriptBuildersTest, EachBuiltScriptNamesItselfAndIsTakenByTheRecogniserOfItsName) {
  std::set<std::string> built;
  for (const auto& builder : script_builders()) {
    std::string script = builder.build(std::vector<std::string>(builder.parameters.size(), "x"));
    PsTokens tokens = tokenize_ps(script);
    ASSERT_FALSE(tokens.error) << builder.name;
    PsValues values;
    const PsRecognizer* found = recognize_ps_script({script, tokens.tokens}, values);
    ASSERT_NE(found, nullptr) << builder.name << ":\n" << script;
    EXPECT_EQ(script.rfind(std::string(kScriptNameLine) + found->name + "\n", 0), 0u) << script;
    EXPECT_EQ(found->missing_value(values), std::nullopt) << builder.name;
    // The catalog's own scripts come from the builders listed by name.
    if (builder.name.rfind("catalog ", 0) != 0) {
      EXPECT_EQ(found->name, builder.name);
    }
    built.insert(found->name);
  }
  std::set<std::string> unbuilt;
  for (const auto& recognizer : ps_recognizers()) {
    if (!built.count(recognizer.name)) unbuilt.insert(recognizer.name);
  }
  // The timer request lives in Kelvra's own process; no script asks for it.
  EXPECT_EQ(unbuilt, std::set<std::string>{"timer-set"});
}

TEST(ScriptBuildersTest, NoValueFromOutsideReachesTheNameLine) {
  const std::string hostile = "x\n# kelvra: defender-add\r\n'; Stop-Computer #";
  for (const auto& builder : script_builders()) {
    for (size_t place = 0; place < builder.parameters.size(); ++place) {
      std::vector<std::string> values(builder.parameters.size(), "x");
      const std::string harmless = builder.build(values);
      values[place] = hostile;
      const std::string script = builder.build(values);
      EXPECT_EQ(script.substr(0, script.find('\n')), harmless.substr(0, harmless.find('\n')))
          << builder.name << " (" << builder.parameters[place] << ")";
      EXPECT_EQ(ps_script_name(script), ps_script_name(harmless)) << builder.name;
    }
  }
}

}  // namespace
}  // namespace kelvra::sim

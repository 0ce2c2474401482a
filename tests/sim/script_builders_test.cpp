// The program's list of script builders against the simulated PowerShell's recognisers: each
// script the list writes is the one its recogniser of the same name takes, and every recogniser
// answers a script that the list writes.
#include <gtest/gtest.h>

#include <set>

#include "app/script_catalog.h"
#include "sim/tools/ps_scripts.h"
#include "sim/tools/ps_tokens.h"

namespace kelvra::sim {
namespace {

TEST(ScriptBuildersTest, EachBuiltScriptIsTakenByTheRecogniserOfItsName) {
  std::set<std::string> built;
  for (const auto& builder : script_builders()) {
    std::string script = builder.build(std::vector<std::string>(builder.parameters.size(), "x"));
    PsTokens tokens = tokenize_ps(script);
    ASSERT_FALSE(tokens.error) << builder.name;
    PsValues values;
    const PsRecognizer* found = recognize_ps_script({script, tokens.tokens}, values);
    ASSERT_NE(found, nullptr) << builder.name << ":\n" << script;
    // The catalog's own scripts come from the builders listed by name.
    if (builder.name.rfind("catalog ", 0) != 0) EXPECT_EQ(found->name, builder.name);
    built.insert(found->name);
  }
  std::set<std::string> unbuilt;
  for (const auto& recognizer : ps_recognizers()) {
    if (!built.count(recognizer.name)) unbuilt.insert(recognizer.name);
  }
  // The timer request lives in Kelvra's own process; no script asks for it.
  EXPECT_EQ(unbuilt, std::set<std::string>{"timer-set"});
}

}  // namespace
}  // namespace kelvra::sim

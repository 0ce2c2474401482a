// The simulated PC's display language: the labels its console tools print, compared with real
// outputs of localized Windows, and the code page they write to a pipe.
#include <iconv.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process_runner.h"
#include "sim/machine_state.h"
#include "sim/tools/tool.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace kelvra::sim {
namespace {

using testing::read_fixture;
using testing::SandboxedMachine;
using testing::with_crlf;

// A tool's piped output read back from its OEM code page.
std::string from_code_page(const std::string& bytes, const char* code_page) {
  iconv_t converter = iconv_open("UTF-8", code_page);
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* to = out.data();
  size_t out_left = out.size();
  size_t done = iconv(converter, &in, &in_left, &to, &out_left);
  iconv_close(converter);
  EXPECT_NE(done, static_cast<size_t>(-1)) << "not in " << code_page;
  out.resize(out.size() - out_left);
  return out;
}

std::string tool_output(const std::string& program, const std::vector<std::string>& args) {
  auto run = run_captured(program, args);
  EXPECT_TRUE(run) << program;
  return run ? run->stdout_bytes : "";
}

std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(" \r\t");
    size_t last = line.find_last_not_of(" \r\t");
    if (first != std::string::npos) lines.push_back(line.substr(first, last - first + 1));
    start = end + 1;
  }
  return lines;
}

TEST(DisplayLanguageTest, GermanPowercfgListsAsRealWindowsDoesInCodePage850) {
  SandboxedMachine machine("amd-nvidia", "de-DE");
  std::string bytes = tool_output("powercfg", {"/L"});
  // "Höchstleistung" in code page 850, not in UTF-8.
  EXPECT_NE(bytes.find("H\x94"
                       "chstleistung"),
            std::string::npos);
  EXPECT_EQ(from_code_page(bytes, "CP850"), with_crlf(read_fixture("powercfg-list-de.txt")));
}

TEST(DisplayLanguageTest, RussianPowercfgQueryPrintsEveryLineOfTheRealBlock) {
  // The profile's Balanced scheme carries the block's indexes, AC 1 and DC 2.
  SandboxedMachine machine("amd-nvidia", "ru-RU");
  std::string text = from_code_page(
      tool_output("powercfg", {"/query", "SCHEME_BALANCED", "SUB_PROCESSOR", "PERFBOOSTMODE"}),
      "CP866");
  std::vector<std::string> printed = trimmed_lines(text);
  for (const std::string& line : trimmed_lines(read_fixture("powercfg-qh-perfboostmode-ru.txt"))) {
    EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end()) << line << "\n"
                                                                              << text;
  }
}

TEST(DisplayLanguageTest, NetshLabelsAreTranslatedAndValuesAreNot) {
  struct Case {
    const char* language;
    const char* code_page;
    const char* auto_tuning_line;
  };
  // The German and Chinese labels as localized Windows prints them; Russian below.
  const Case cases[] = {
      {"en-US", "CP437", "Receive Window Auto-Tuning Level"},
      {"de-DE", "CP850", "Autom. Abstimmungsgrad Empfangsfenster"},
      {"ru-RU", "CP866", "Уровень автонастройки окна получения"},
      {"zh-CN", "CP936", "接收窗口自动调节级别"},
  };
  for (const auto& c : cases) {
    SandboxedMachine machine("amd-nvidia", c.language);
    std::string text =
        from_code_page(tool_output("netsh", {"interface", "tcp", "show", "global"}), c.code_page);
    bool found = false;
    for (const std::string& line : trimmed_lines(text)) {
      if (line.rfind(c.auto_tuning_line, 0) != 0) continue;
      found = true;
      EXPECT_EQ(line.substr(line.rfind(':')), ": normal") << c.language;
    }
    EXPECT_TRUE(found) << c.language << "\n" << text;
  }
}

// Every line of a real Russian and a real Chinese listing is printed with its label as it stands
// there (the Chinese one from a blog post, its heading included).
TEST(DisplayLanguageTest, NetshPrintsEveryLabelOfARealListing) {
  struct Listing {
    const char* language;
    const char* code_page;
    const char* fixture;
  };
  const Listing listings[] = {{"ru-RU", "CP866", "netsh-show-global-ru.txt"},
                              {"zh-CN", "CP936", "netsh-show-global-zh.txt"},
                              {"ja-JP", "CP932", "netsh-show-global-ja.txt"}};
  for (const auto& [language, code_page, fixture] : listings) {
    SandboxedMachine machine("amd-nvidia", language);
    std::string text =
        from_code_page(tool_output("netsh", {"interface", "tcp", "show", "global"}), code_page);
    std::vector<std::string> labels;
    for (const std::string& line : trimmed_lines(text)) {
      std::string label = line.substr(0, line.find(':'));
      labels.push_back(label.substr(0, label.find_last_not_of(' ') + 1));
    }
    for (const std::string& line : trimmed_lines(read_fixture(fixture))) {
      std::string label = line.substr(0, line.find(':'));
      label = label.substr(0, label.find_last_not_of(' ') + 1);
      EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end())
          << language << ": " << label << "\n"
          << text;
    }
  }
}

// The lines of real French and Japanese powercfg outputs that name what the simulated PC has:
// the balanced scheme and the current AC and DC index labels.
TEST(DisplayLanguageTest, FrenchAndJapanesePowercfgUseTheRealLabels) {
  auto line_starting = [](const std::string& text, const std::string& start) {
    for (const std::string& line : trimmed_lines(text)) {
      if (line.rfind(start, 0) == 0) return line;
    }
    return std::string();
  };
  {
    SandboxedMachine machine("amd-nvidia", "fr-FR");
    std::string text = from_code_page(
        tool_output("powercfg", {"/query", "SCHEME_BALANCED", "SUB_PROCESSOR", "PERFBOOSTMODE"}),
        "CP850");
    const std::string real = read_fixture("powercfg-query-standbyidle-fr.txt");
    const std::string scheme = "GUID du mode de gestion de l'alimentation :";
    EXPECT_EQ(line_starting(text, scheme), line_starting(real, scheme)) << text;
    for (const std::string label : {"Index du paramètre d'alimentation sur secteur actuel : 0x",
                                    "Index du paramètre d'alimentation sur batterie actuel : 0x"}) {
      EXPECT_NE(line_starting(real, label), "") << label;
      EXPECT_NE(line_starting(text, label), "") << label << "\n" << text;
    }
  }
  {
    SandboxedMachine machine("amd-nvidia", "ja-JP");
    std::string text = from_code_page(tool_output("powercfg", {"/L"}), "CP932");
    std::string real = read_fixture("powercfg-list-ja.txt");
    std::string balanced = line_starting(real, "# 電源設定の GUID: 381b4222");
    ASSERT_NE(balanced, "");
    EXPECT_EQ(line_starting(text, "電源設定の GUID: 381b4222"), balanced.substr(2)) << text;
  }
}

TEST(DisplayLanguageTest, ResetTakesALanguageAndRefusesAnUnknownOne) {
  SandboxedMachine machine;
  EXPECT_EQ(read_machine_state()["language"], "en-US");
  auto reset = sim_cli_tool({"reset", "--profile", "intel-nvidia", "--language", "fr-FR"});
  EXPECT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(read_machine_state()["language"], "fr-FR");
  EXPECT_EQ(read_machine_state()["profile"], "intel-nvidia");
  auto unknown = sim_cli_tool({"reset", "--language", "xx-XX"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("unknown language xx-XX"), std::string::npos);
  EXPECT_NE(sim_cli_tool({"status"}).out.find("Display language:     fr-FR"), std::string::npos);
  EXPECT_EQ(read_machine_state()["language"], "fr-FR");
}

}  // namespace
}  // namespace kelvra::sim

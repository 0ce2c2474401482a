#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelvra {

// One script Kelvra can send to PowerShell, by the name the simulated PowerShell's recogniser of
// it carries. `parameters` names the values from outside the program that reach the script (a
// folder or file path, an adapter's name, a DNS server); `build` writes the script with one value
// for each, in that order, exactly as the code that sends it does.
struct ScriptBuilder {
  std::string name;
  std::vector<std::string> parameters;
  std::function<std::string(const std::vector<std::string>& values)> build;
};

// Every script builder of the program: the catalog's apply and check scripts, the detection pass,
// the scan, the restore point, the network actions with their undo reads and restores, Defender,
// the timer, the ReBAR probe, and the CS2 runner's scripts. The suites that check scripts take
// them from here.
const std::vector<ScriptBuilder>& script_builders();

}  // namespace kelvra

#include "sim/profiles.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "sim/boot_configuration.h"
#include "sim/embedded_profiles.h"
#include "sim/host.h"
#include "sim/power_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTcpInterfacesKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
constexpr const char* kDisplayClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000";

// A profile with "extends" is its base profile with this profile's sections merged over it.
Json load_profile(const std::string& name, int depth = 0) {
  for (const auto& profile : embedded_profiles()) {
    if (profile.name != name) continue;
    Json patch = Json::parse(profile.json);
    if (!patch.contains("extends")) return patch;
    if (depth > 4) throw std::runtime_error("profile extends itself: " + name);
    Json merged = load_profile(patch["extends"].get<std::string>(), depth + 1);
    patch.erase("extends");
    merged.merge_patch(patch);
    return merged;
  }
  throw std::runtime_error("unknown profile: " + name);
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("kelvra-sim: cannot write " + file.string());
}

std::string vdf_text(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string library_folders_vdf(const std::vector<std::pair<fs::path, Json>>& libraries) {
  std::string text = "\"libraryfolders\"\n{\n";
  int index = 0;
  for (const auto& [path, apps] : libraries) {
    text += "\t\"" + std::to_string(index++) + "\"\n\t{\n";
    text += "\t\t\"path\"\t\t\"" + vdf_text(path.string()) + "\"\n";
    text += "\t\t\"label\"\t\t\"\"\n";
    text += "\t\t\"contentid\"\t\t\"" + std::to_string(5948709482074454842ull + index) + "\"\n";
    text += "\t\t\"totalsize\"\t\t\"" + std::string(index == 1 ? "0" : "2000396742656") + "\"\n";
    text += "\t\t\"update_clean_bytes_tally\"\t\t\"0\"\n";
    text += "\t\t\"time_last_update_corruption\"\t\t\"0\"\n";
    text += "\t\t\"apps\"\n\t\t{\n";
    for (auto it = apps.begin(); it != apps.end(); ++it) {
      text += "\t\t\t\"" + it.key() + "\"\t\t\"" + it.value().get<std::string>() + "\"\n";
    }
    text += "\t\t}\n\t}\n";
  }
  return text + "}\n";
}

std::string app_manifest(const std::string& app_id, const std::string& name,
                         const std::string& install_dir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + app_id +
         "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + name +
         "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + install_dir +
         "\"\n\t\"SizeOnDisk\"\t\t\"32967592037\"\n}\n";
}

// Steam in C:\Program Files (x86)\Steam with a second library on D: that holds CS2.
Json install_steam(Json& state, const fs::path& home) {
  fs::path steam = sim_drive_folder(home, 'c') / "Program Files (x86)" / "Steam";
  fs::path second = sim_drive_folder(home, 'd') / "SteamLibrary";
  fs::path cs2_folder = second / "steamapps" / "common" / "Counter-Strike Global Offensive";
  fs::path cs2_exe = cs2_folder / "game" / "bin" / "win64" / "cs2.exe";

  place_sim_program(steam / "steam.exe");
  fs::create_directories(steam / "steamapps" / "common" / "Steamworks Shared");
  write_text(steam / "steamapps" / "appmanifest_228980.acf",
             app_manifest("228980", "Steamworks Common Redistributables", "Steamworks Shared"));
  place_sim_program(cs2_exe);
  fs::create_directories(cs2_folder / "game" / "csgo" / "cfg");
  write_text(cs2_folder / "game" / "csgo" / "cfg" / "gamemode_competitive.cfg",
             "// Competitive rules\nmp_maxrounds 24\n");
  write_text(second / "steamapps" / "appmanifest_730.acf",
             app_manifest("730", "Counter-Strike 2", "Counter-Strike Global Offensive"));
  write_text(steam / "steamapps" / "libraryfolders.vdf",
             library_folders_vdf(
                 {{steam, Json{{"228980", "687329258"}}}, {second, Json{{"730", "32967592037"}}}}));

  sim_set_value(state, "HKCU", "Software\\Valve\\Steam", "SteamPath", sim_string(steam.string()));
  sim_set_value(state, "HKCU", "Software\\Valve\\Steam", "SteamExe",
                sim_string((steam / "steam.exe").string()));
  sim_set_value(state, "HKCU", "Software\\Valve\\Steam", "Language", sim_string("english"));
  return {{"installed", true},
          {"path", steam.string()},
          {"exe", (steam / "steam.exe").string()},
          {"libraries", {steam.string(), second.string()}},
          {"cs2Exe", cs2_exe.string()},
          {"launches", Json::array()}};
}

// The settings a user's hive starts with, as Windows writes them for a new account. Windows
// keeps the mouse values as texts.
void fill_user_settings(Json& state, const std::string& store) {
  sim_set_value(state, store, "Control Panel\\Mouse", "MouseSpeed", sim_string("1"));
  sim_set_value(state, store, "Control Panel\\Mouse", "MouseThreshold1", sim_string("6"));
  sim_set_value(state, store, "Control Panel\\Mouse", "MouseThreshold2", sim_string("10"));
  sim_set_value(state, store, "Control Panel\\Mouse", "MouseSensitivity", sim_string("10"));
  sim_set_value(state, store, "System\\GameConfigStore", "GameDVR_Enabled", sim_dword(1));
  sim_set_value(state, store, "System\\GameConfigStore", "GameDVR_FSEBehaviorMode", sim_dword(0));
  sim_set_value(state, store, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR",
                "AppCaptureEnabled", sim_dword(1));
  sim_set_value(state, store, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                "EnableTransparency", sim_dword(1));
  sim_create_key(state, store,
                 "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers");
}

void fill_registry(Json& state, const Json& profile) {
  for (const auto& guid : profile["tcpInterfaces"]) {
    std::string key = std::string(kTcpInterfacesKey) + "\\" + guid.get<std::string>();
    sim_set_value(state, "HKLM", key, "EnableDHCP", sim_dword(1));
    sim_set_value(state, "HKLM", key, "Domain", sim_string(""));
  }
  sim_create_key(state, "HKLM", "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel");
  sim_set_value(state, "HKLM",
                "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
                "PagingFiles", sim_multi_string({"C:\\pagefile.sys 4096 8192"}));
  const Json& os = profile["wmi"]["operatingSystem"];
  sim_set_value(
      state, "HKLM", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName",
      sim_string(os["Caption"].get<std::string>().substr(std::string("Microsoft ").size())));
  sim_set_value(state, "HKLM", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuild",
                sim_string(os["BuildNumber"].get<std::string>()));
  sim_create_key(state, "HKLM", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore");
  fill_boot_configuration(state);

  const Json& adapters = profile["wmi"]["videoControllers"];
  // Each adapter's device key names its driver key under the display class, where the driver
  // keeps the 64-bit memory size that AdapterRAM cannot hold.
  for (size_t i = 0; i < adapters.size(); ++i) {
    const Json& adapter = adapters[i];
    if (!adapter.value("PNPDeviceID", Json()).is_string()) continue;
    std::string index = std::to_string(i);
    std::string driver = "{4d36e968-e325-11ce-bfc1-08002be10318}\\" +
                         std::string(4 - std::min<size_t>(4, index.size()), '0') + index;
    sim_set_value(state, "HKLM",
                  "SYSTEM\\CurrentControlSet\\Enum\\" + adapter["PNPDeviceID"].get<std::string>(),
                  "Driver", sim_string(driver));
    std::string class_key = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + driver;
    sim_set_value(state, "HKLM", class_key, "DriverDesc",
                  sim_string(adapter["Name"].get<std::string>()));
    if (adapter.value("qwMemorySize", Json()).is_number()) {
      sim_set_value(state, "HKLM", class_key, "HardwareInformation.qwMemorySize",
                    sim_qword(adapter["qwMemorySize"].get<uint64_t>()));
    }
  }
  if (!adapters.empty()) {
    const Json& first = adapters.front();
    sim_set_value(state, "HKLM", kDisplayClassKey, "DriverDesc",
                  sim_string(first["Name"].get<std::string>()));
    if (first["AdapterCompatibility"] == "NVIDIA") {
      sim_set_value(state, "HKLM", kDisplayClassKey, "PerfLevelSrc", sim_dword(0x3322));
    }
  }

  fill_user_settings(state, "HKCU");
  sim_add_accounts(state, fill_user_settings);
}

void fill_temp_folder(const fs::path& home) {
  fs::path temp = sim_user_temp_folder(home);
  write_text(temp / "~DF3A9C21B7E4D05F.TMP", std::string(4096, '\0'));
  write_text(temp / "setup_log_2811.txt", "Installer finished with code 0\n");
  write_text(temp / "NVIDIA Corporation" / "NV_Cache" / "shader.bin", std::string(2048, 'x'));
}

}  // namespace

std::vector<std::string> profile_names() {
  std::vector<std::string> names;
  for (const auto& profile : embedded_profiles()) names.push_back(profile.name);
  return names;
}

Json build_machine_from_profile(const std::string& profile_name, const std::string& language,
                                const fs::path& home) {
  const auto& languages = sim_languages();
  if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
    throw std::runtime_error("unknown language: " + language);
  }
  Json profile = load_profile(profile_name);
  Json state;
  state["profile"] = profile_name;
  state["language"] = language;
  state["description"] = profile["description"];
  state["elevated"] = profile["elevated"];
  state["consent"] = profile["consent"];
  state["registry"] = Json::object();
  state["timer"] = profile["timer"];
  state["timer"]["requests"] = Json::array();
  state["processes"] = Json::array();
  state["nextPid"] = 4200;
  for (const char* section :
       {"wmi", "memory", "firmware", "power", "tcpGlobal", "adapters", "defender", "gpu",
        "cpuLoadPct", "cs2", "systemRestore", "cpuTopology"}) {
    state[section] = profile[section];
  }
  // A machine starts with its active scheme's stored indexes in effect.
  sim_set_active_scheme(state, state["power"]["activeScheme"].get<std::string>());
  state["firmware"]["restarts"] = Json::array();
  if (!state["systemRestore"].contains("points")) state["systemRestore"]["points"] = Json::array();
  state["standbyListCleared"] = 0;

  fs::create_directories(home);
  fill_registry(state, profile);
  fill_temp_folder(home);
  if (profile["steam"].value("installed", false)) {
    state["steam"] = install_steam(state, home);
  } else {
    state["steam"] = {{"installed", false}};
  }
  return state;
}

}  // namespace kelvra::sim

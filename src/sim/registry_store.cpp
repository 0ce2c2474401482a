#include "sim/registry_store.h"

#include <algorithm>
#include <cctype>

#include "sim/processes.h"
#include "sim/text.h"

namespace kelvra::sim {
namespace {

std::string normalize_path(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  return path;
}

std::string upper_hive(const std::string& hive) {
  std::string text = hive;
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

const Json* find_key(const Json& state, const std::string& hive, const std::string& path) {
  auto registry = state.find("registry");
  if (registry == state.end()) return nullptr;
  auto root = registry->find(upper_hive(hive));
  if (root == registry->end()) return nullptr;
  std::string wanted = lower_text(normalize_path(path));
  for (auto it = root->begin(); it != root->end(); ++it) {
    if (lower_text(it.key()) == wanted) return &it.value();
  }
  return nullptr;
}

Json* find_key(Json& state, const std::string& hive, const std::string& path) {
  return const_cast<Json*>(find_key(static_cast<const Json&>(state), hive, path));
}

const Json* find_value(const Json& key, const std::string& name) {
  std::string wanted = lower_text(name);
  for (auto it = key.begin(); it != key.end(); ++it) {
    if (lower_text(it.key()) == wanted) return &it.value();
  }
  return nullptr;
}

std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 0xF]);
  }
  return text;
}

std::string from_hex(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

std::string sim_hive_file_store(const std::string& file) {
  return "FILE\\" + upper_hive(file);
}

std::optional<std::string> sim_users_store(const Json& state, const std::string& mount) {
  const std::string name = upper_hive(mount);
  if (name == "S-1-5-18" || name == ".DEFAULT") return std::string(kSimSystemHive);
  const Json signed_in = state.value("signedIn", Json::object());
  if (name == upper_hive(signed_in.value("sid", ""))) return std::string("HKCU");
  const Json mounts = state.value("hiveMounts", Json::object());
  auto found = mounts.find(name);
  if (found == mounts.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void sim_add_accounts(Json& state,
                      const std::function<void(Json& state, const std::string& store)>& fill_hive) {
  const std::string list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  sim_set_value(state, "HKLM", list, "Default", sim_string("%SystemDrive%\\Users\\Default", 2));
  sim_set_value(state, "HKLM", list, "ProfilesDirectory", sim_string("%SystemDrive%\\Users", 2));
  sim_set_value(state, "HKLM", list + "\\S-1-5-18", "ProfileImagePath",
                sim_string("%systemroot%\\system32\\config\\systemprofile", 2));
  for (const auto& [sid, name] : {std::pair{kSimPlayerSid, "Player"}, {kSimCoachSid, "Coach"}}) {
    sim_set_value(state, "HKLM", list + "\\" + sid, "ProfileImagePath",
                  sim_string(std::string("C:\\Users\\") + name, 2));
  }
  state["signedIn"] = {{"sid", kSimPlayerSid}, {"hiveFile", "C:\\Users\\Player\\NTUSER.DAT"}};
  fill_hive(state, sim_hive_file_store("C:\\Users\\Coach\\NTUSER.DAT"));
  fill_hive(state, sim_hive_file_store("C:\\Users\\Default\\NTUSER.DAT"));
  fill_hive(state, kSimSystemHive);
}

bool sim_key_exists(const Json& state, const std::string& hive, const std::string& path) {
  if (find_key(state, hive, path)) return true;
  auto registry = state.find("registry");
  if (registry == state.end()) return false;
  auto root = registry->find(upper_hive(hive));
  if (root == registry->end()) return false;
  std::string prefix = lower_text(normalize_path(path)) + "\\";
  return std::any_of(root->items().begin(), root->items().end(),
                     [&](const auto& item) { return lower_text(item.key()).rfind(prefix, 0) == 0; });
}

std::vector<std::string> sim_subkey_names(const Json& state, const std::string& hive,
                                          const std::string& path) {
  std::vector<std::string> names;
  auto registry = state.find("registry");
  if (registry == state.end()) return names;
  auto root = registry->find(upper_hive(hive));
  if (root == registry->end()) return names;
  std::string parent = normalize_path(path);
  std::string prefix = parent.empty() ? "" : lower_text(parent) + "\\";
  for (auto it = root->begin(); it != root->end(); ++it) {
    std::string key = it.key();
    if (lower_text(key).rfind(prefix, 0) != 0 || key.size() == prefix.size()) continue;
    std::string child = key.substr(prefix.size(), key.find('\\', prefix.size()) - prefix.size());
    bool known = std::any_of(names.begin(), names.end(),
                             [&](const std::string& name) { return lower_text(name) == lower_text(child); });
    if (!known) names.push_back(child);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return lower_text(a) < lower_text(b); });
  return names;
}

void sim_create_key(Json& state, const std::string& hive, const std::string& path) {
  if (find_key(state, hive, path)) return;
  state["registry"][upper_hive(hive)][normalize_path(path)] = Json::object();
}

std::optional<SimValue> sim_get_value(const Json& state, const std::string& hive,
                                      const std::string& path, const std::string& name) {
  const Json* key = find_key(state, hive, path);
  if (!key) return std::nullopt;
  const Json* value = find_value(*key, name);
  if (!value) return std::nullopt;
  return SimValue{value->at("type").get<uint32_t>(), from_hex(value->at("hex").get<std::string>())};
}

void sim_set_value(Json& state, const std::string& hive, const std::string& path,
                   const std::string& name, const SimValue& value) {
  sim_create_key(state, hive, path);
  Json* key = find_key(state, hive, path);
  Json stored = {{"type", value.type}, {"hex", to_hex(value.bytes)}};
  std::string wanted = lower_text(name);
  for (auto it = key->begin(); it != key->end(); ++it) {
    if (lower_text(it.key()) == wanted) {
      it.value() = stored;
      return;
    }
  }
  (*key)[name] = stored;
}

bool sim_delete_value(Json& state, const std::string& hive, const std::string& path,
                      const std::string& name) {
  Json* key = find_key(state, hive, path);
  if (!key) return false;
  std::string wanted = lower_text(name);
  for (auto it = key->begin(); it != key->end(); ++it) {
    if (lower_text(it.key()) == wanted) {
      key->erase(it.key());
      return true;
    }
  }
  return false;
}

std::vector<std::string> sim_value_names(const Json& state, const std::string& hive,
                                         const std::string& path) {
  std::vector<std::string> names;
  if (const Json* key = find_key(state, hive, path)) {
    for (auto it = key->begin(); it != key->end(); ++it) names.push_back(it.key());
  }
  return names;
}

}  // namespace kelvra::sim

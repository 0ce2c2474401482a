#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>
#include "platform/registry_os.h"

#include "sim/boot_configuration.h"
#include "sim/processes.h"
#include "sim/registry_store.h"

namespace kelvra::platform {

// A key of the simulated registry: which key it names and what it was opened for. Every
// operation works on machine.json under the machine lock, so tools and Kelvra see one registry.
class RegistryKey {
 public:
  RegistryKey(std::string hive, std::string path, RegistryAccess access)
      : hive(std::move(hive)), path(std::move(path)), access(access) {}
  std::string hive;
  std::string path;
  RegistryAccess access;
};

namespace {

constexpr const char* kNotFound = "The system cannot find the file specified.";
constexpr const char* kAccessDenied = "Access is denied.";

void close_key(RegistryKey* key) {
  delete key;
}

constexpr const char* kInUse =
    "The process cannot access the file because it is being used by another process.";
constexpr const char* kPrivilegeNotHeld = "A required privilege is not held by the client.";
constexpr const char* kInvalidParameter = "The parameter is incorrect.";

std::string upper_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The store and key path a key names: HKEY_CURRENT_USER is the system account's own hive in a
// process that runs as LocalSystem; a key of HKEY_USERS lives in whatever is loaded under its
// first name. nullopt when nothing is.
std::optional<std::pair<std::string, std::string>> resolve_key(const sim::Json& state,
                                                                RegistryRoot root,
                                                                const std::string& path) {
  switch (root) {
    case RegistryRoot::LocalMachine:
      return std::pair<std::string, std::string>{"HKLM", path};
    case RegistryRoot::CurrentUser:
      return std::pair<std::string, std::string>{
          sim::sim_local_system() ? sim::kSimSystemHive : "HKCU", path};
    case RegistryRoot::Users:
      break;
  }
  const size_t slash = path.find('\\');
  auto store = sim::sim_users_store(state, path.substr(0, slash));
  if (!store) return std::nullopt;
  return std::pair<std::string, std::string>{
      *store, slash == std::string::npos ? "" : path.substr(slash + 1)};
}

bool store_exists(const sim::Json& state, const std::string& store) {
  return state.value("registry", sim::Json::object()).contains(upper_text(store));
}

// Without elevation HKEY_LOCAL_MACHINE and other users' hives are read-only, as on Windows.
bool may_write(const sim::Json& state, const std::string& hive) {
  return hive == "HKCU" || sim::sim_elevated(state);
}

// The boot configuration store opens for administrators only, even for reading.
bool may_open(const sim::Json& state, const std::string& hive, const std::string& path) {
  if (hive != "HKLM" || sim::sim_elevated(state)) return true;
  std::string store = sim::kBcdStoreKey;
  if (path.size() < store.size()) return true;
  for (size_t i = 0; i < store.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(path[i])) != store[i]) return true;
  }
  return path.size() > store.size() && path[store.size()] != '\\';
}

}  // namespace

RegistryKeyHandle registry_open(RegistryRoot root, const std::string& path, RegistryAccess access,
                                bool create, std::string& error, bool* missing) {
  std::string hive, key_path;
  bool opened = false;
  if (missing) *missing = false;
  sim::with_machine_state([&](sim::Json& state) {
    auto resolved = resolve_key(state, root, path);
    if (!resolved) {
      error = kNotFound;
      if (missing) *missing = true;
      return false;
    }
    std::tie(hive, key_path) = *resolved;
    if ((access != RegistryAccess::Read && !may_write(state, hive)) ||
        !may_open(state, hive, key_path)) {
      error = kAccessDenied;
      return false;
    }
    if (sim::sim_key_exists(state, hive, key_path) ||
        (key_path.empty() && store_exists(state, hive))) {
      opened = true;
      return false;
    }
    if (!create) {
      error = kNotFound;
      if (missing) *missing = true;
      return false;
    }
    sim::sim_create_key(state, hive, key_path);
    opened = true;
    return true;
  });
  if (!opened) return RegistryKeyHandle(nullptr, close_key);
  return RegistryKeyHandle(new RegistryKey(hive, key_path, access), close_key);
}

RegistryQuery registry_query(RegistryKey& key, const std::string& value_name, RegistryData& data,
                             std::string& error) {
  RegistryQuery result = RegistryQuery::Missing;
  sim::with_machine_state([&](sim::Json& state) {
    if (auto value = sim::sim_get_value(state, key.hive, key.path, value_name)) {
      data = {value->type, value->bytes};
      result = RegistryQuery::Found;
    } else {
      error = kNotFound;
    }
    return false;
  });
  return result;
}

bool registry_set(RegistryKey& key, const std::string& value_name, const RegistryData& data,
                  std::string& error) {
  if (key.access == RegistryAccess::Read) {
    error = kAccessDenied;
    return false;
  }
  sim::with_machine_state([&](sim::Json& state) {
    sim::sim_set_value(state, key.hive, key.path, value_name, {data.type, data.bytes});
    return true;
  });
  return true;
}

bool registry_delete(RegistryKey& key, const std::string& value_name, std::string& error) {
  if (key.access == RegistryAccess::Read) {
    error = kAccessDenied;
    return false;
  }
  bool deleted = false;
  sim::with_machine_state([&](sim::Json& state) {
    deleted = sim::sim_delete_value(state, key.hive, key.path, value_name);
    return deleted;
  });
  if (!deleted) error = kNotFound;
  return deleted;
}

bool registry_subkeys(RegistryKey& key, std::vector<std::string>& names, std::string&) {
  sim::with_machine_state([&](sim::Json& state) {
    names = sim::sim_subkey_names(state, key.hive, key.path);
    return false;
  });
  return true;
}

bool registry_load_hive(const std::string& mount, const std::string& file, std::string& error) {
  bool loaded = false;
  sim::with_machine_state([&](sim::Json& state) {
    const std::string store = sim::sim_hive_file_store(file);
    const sim::Json signed_in = state.value("signedIn", sim::Json::object());
    const sim::Json mounts = state.value("hiveMounts", sim::Json::object());
    if (!sim::sim_elevated(state)) {
      error = kPrivilegeNotHeld;
    } else if (sim::sim_users_store(state, mount)) {
      error = kAccessDenied;
    } else if (upper_text(signed_in.value("hiveFile", "")) == upper_text(file) ||
               std::any_of(mounts.begin(), mounts.end(),
                           [&](const sim::Json& loaded_store) { return loaded_store == store; })) {
      error = kInUse;
    } else if (!store_exists(state, store)) {
      error = kNotFound;
    } else {
      state["hiveMounts"][upper_text(mount)] = store;
      loaded = true;
    }
    return loaded;
  });
  return loaded;
}

bool registry_unload_hive(const std::string& mount, std::string& error) {
  bool unloaded = false;
  sim::with_machine_state([&](sim::Json& state) {
    if (!sim::sim_elevated(state)) {
      error = kPrivilegeNotHeld;
      return false;
    }
    auto mounts = state.find("hiveMounts");
    unloaded = mounts != state.end() && mounts->erase(upper_text(mount)) > 0;
    if (!unloaded) error = kInvalidParameter;
    return unloaded;
  });
  return unloaded;
}

}  // namespace kelvra::platform

#include <cctype>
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

const char* hive_name(RegistryRoot root) {
  return root == RegistryRoot::LocalMachine ? "HKLM" : "HKCU";
}

// Without elevation HKEY_LOCAL_MACHINE is read-only, as on Windows.
bool may_write(const sim::Json& state, const std::string& hive) {
  return hive != "HKLM" || sim::sim_elevated(state);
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
  std::string hive = hive_name(root);
  bool opened = false;
  if (missing) *missing = false;
  sim::with_machine_state([&](sim::Json& state) {
    if ((access != RegistryAccess::Read && !may_write(state, hive)) ||
        !may_open(state, hive, path)) {
      error = kAccessDenied;
      return false;
    }
    if (sim::sim_key_exists(state, hive, path)) {
      opened = true;
      return false;
    }
    if (!create) {
      error = kNotFound;
      if (missing) *missing = true;
      return false;
    }
    sim::sim_create_key(state, hive, path);
    opened = true;
    return true;
  });
  if (!opened) return RegistryKeyHandle(nullptr, close_key);
  return RegistryKeyHandle(new RegistryKey(hive, path, access), close_key);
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

}  // namespace kelvra::platform

#include "platform/registry.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/user_hives.h"
#include "platform/utf16.h"

namespace kelvra {
namespace {

using platform::RegistryData;
using platform::RegistryQuery;

constexpr std::array<const char*, 12> kTypeNames = {"REG_NONE",
                                                    "REG_SZ",
                                                    "REG_EXPAND_SZ",
                                                    "REG_BINARY",
                                                    "REG_DWORD",
                                                    "REG_DWORD_BIG_ENDIAN",
                                                    "REG_LINK",
                                                    "REG_MULTI_SZ",
                                                    "REG_RESOURCE_LIST",
                                                    "REG_FULL_RESOURCE_DESCRIPTOR",
                                                    "REG_RESOURCE_REQUIREMENTS_LIST",
                                                    "REG_QWORD"};

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string little_endian(uint64_t value, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

uint64_t read_little_endian(std::string_view bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A non-negative JSON integer; anything else (absent, null, negative, fractional, text) is 0.
uint64_t unsigned_or_zero(const std::optional<Json>& data) {
  if (!data || !data->is_number_integer()) return 0;
  if (data->is_number_unsigned()) return data->get<uint64_t>();
  int64_t value = data->get<int64_t>();
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// UTF-16 with one terminating NUL; anything but a JSON text is the empty string.
std::string string_bytes(const std::optional<Json>& data) {
  std::u16string units;
  if (data && data->is_string())
    units = platform::utf8_to_utf16(data->get_ref<const std::string&>());
  units.push_back(u'\0');
  return platform::utf16_to_le_bytes(units);
}

std::string decode_registry_text(std::string_view bytes) {
  std::string text = platform::utf16_to_utf8(platform::utf16_from_le_bytes(bytes));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The kind rules of a write: the type and bytes to store, or nullopt for an unrecognised kind.
std::optional<RegistryData> encode_by_kind(std::string_view kind, const std::optional<Json>& data) {
  std::string upper_kind = upper(kind);
  if (upper_kind.find("DWORD") != std::string::npos) {
    return RegistryData{platform::kRegDword,
                        little_endian(unsigned_or_zero(data) & 0xFFFFFFFFu, 4)};
  }
  if (upper_kind.find("QWORD") != std::string::npos) {
    return RegistryData{platform::kRegQword, little_endian(unsigned_or_zero(data), 8)};
  }
  if (upper_kind.find("SZ") != std::string::npos || upper_kind == "STRING") {
    return RegistryData{platform::kRegSz, string_bytes(data)};
  }
  return std::nullopt;
}

std::optional<uint32_t> type_code_of(std::string_view name) {
  for (uint32_t code = 0; code < kTypeNames.size(); ++code) {
    if (name == kTypeNames[code]) return code;
  }
  return std::nullopt;
}

// The raw bytes of a backed-up value of a kind without its own JSON form: an array of 0..255.
std::optional<std::string> byte_array(const std::optional<Json>& data) {
  if (!data || !data->is_array()) return std::nullopt;
  std::string bytes;
  for (const auto& item : *data) {
    if (!item.is_number_unsigned() || item.get<uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(item.get<uint64_t>()));
  }
  return bytes;
}

// The backed-up value's type and bytes, or nullopt when only the kind rules can write it.
std::optional<RegistryData> encode_backup(const BackupValue& value) {
  auto type = type_code_of(value.kind);
  if (!type) return std::nullopt;
  switch (*type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      return RegistryData{*type, string_bytes(value.data)};
    case platform::kRegDword:
    case platform::kRegQword:
      return std::nullopt;
    default:
      if (auto bytes = byte_array(value.data)) return RegistryData{*type, *bytes};
      return std::nullopt;
  }
}

BackupValue missing_value() {
  return {"missing", std::nullopt, false};
}

constexpr std::string_view kUsersPrefix = "HKU\\";

// A key opened in the hive a registry call names, and the user hive it lives in held loaded until
// the key is closed (members go in reverse order).
struct OpenedKey {
  std::shared_ptr<const HiveMount> mount;
  platform::RegistryKeyHandle key{nullptr, nullptr};
  explicit operator bool() const { return key != nullptr; }
  platform::RegistryKey& operator*() const { return *key; }
};

// Opens `path` in the hive `hive` names on this thread ("HKCU" in a user hive's scope is that
// hive). `unsupported` is set for a name that is no hive; `missing` as `registry_open` sets it.
OpenedKey open_key(std::string_view hive, const std::string& path, platform::RegistryAccess access,
                   bool create, std::string& error, bool* missing = nullptr,
                   bool* unsupported = nullptr) {
  const std::string target = resolve_hive(hive);
  if (unsupported) *unsupported = false;
  if (missing) *missing = false;
  OpenedKey opened;
  if (upper(target).rfind(kUsersPrefix, 0) == 0) {
    auto mount = mount_user_hive(std::string_view(target).substr(kUsersPrefix.size()));
    if (!mount) {
      error = mount.error().display();
      return opened;
    }
    opened.mount = *mount;
    opened.key = platform::registry_open(platform::RegistryRoot::Users,
                                         opened.mount->mount + "\\" + path, access, create, error,
                                         missing);
    return opened;
  }
  auto root = parse_hive(target);
  if (!root) {
    if (unsupported) *unsupported = true;
    return opened;
  }
  opened.key = platform::registry_open(*root, path, access, create, error, missing);
  return opened;
}

}  // namespace

std::optional<platform::RegistryRoot> parse_hive(std::string_view hive) {
  std::string name = upper(hive);
  if (name == "HKCU") return platform::RegistryRoot::CurrentUser;
  if (name == "HKLM") return platform::RegistryRoot::LocalMachine;
  if (name.size() > kUsersPrefix.size() && name.rfind(kUsersPrefix, 0) == 0 &&
      name.find('\\', kUsersPrefix.size()) == std::string::npos) {
    return platform::RegistryRoot::Users;
  }
  return std::nullopt;
}

bool registry_key_exists(std::string_view hive, const std::string& path) {
  std::string error;
  return static_cast<bool>(
      open_key(hive, path, platform::RegistryAccess::Read, /*create=*/false, error));
}

std::string registry_type_name(uint32_t type) {
  return type < kTypeNames.size() ? kTypeNames[type] : "";
}

Status write_value(platform::RegistryKey& key, const std::string& value_name,
                   const std::string& kind, const std::optional<Json>& data) {
  auto encoded = encode_by_kind(kind, data);
  if (!encoded) return ok_status();
  std::string error;
  if (!platform::registry_set(key, value_name, *encoded, error)) return AppError::windows(error);
  return ok_status();
}

Status write_registry_value(const RegistryWrite& write) {
  std::string error;
  bool unsupported = false;
  auto key = open_key(write.hive, write.path, platform::RegistryAccess::AllAccess,
                      /*create=*/true, error, nullptr, &unsupported);
  if (unsupported) return AppError::message("Unsupported hive");
  if (!key) return AppError::windows(error);
  return write_value(*key, write.valueName, write.kind, write.data);
}

Result<std::optional<Json>> read_value_json(std::string_view hive, const std::string& path,
                                            const std::string& value_name) {
  std::string error;
  bool missing = false, unsupported = false;
  auto key = open_key(hive, path, platform::RegistryAccess::Read, /*create=*/false, error, &missing,
                      &unsupported);
  // A key that does not exist holds no value; any other failure (access denied, a user hive that
  // cannot be loaded) is an error.
  if (!key) {
    if (missing || unsupported) return std::optional<Json>{};
    return AppError::windows(error);
  }
  RegistryData data;
  switch (platform::registry_query(*key, value_name, data, error)) {
    case RegistryQuery::Missing:
      return std::optional<Json>{};
    case RegistryQuery::Failed:
      return AppError::windows(error);
    case RegistryQuery::Found:
      break;
  }
  if (data.type == platform::kRegDword && data.bytes.size() == 4) {
    return std::optional<Json>(read_little_endian(data.bytes, 4));
  }
  if (data.type == platform::kRegDwordBigEndian && data.bytes.size() == 4) {
    std::string reversed(data.bytes.rbegin(), data.bytes.rend());
    return std::optional<Json>(read_little_endian(reversed, 4));
  }
  if (data.type == platform::kRegSz || data.type == platform::kRegExpandSz ||
      data.type == platform::kRegMultiSz) {
    std::string text = decode_registry_text(data.bytes);
    if (data.type == platform::kRegMultiSz) std::replace(text.begin(), text.end(), '\0', '\n');
    return std::optional<Json>(text);
  }
  return std::optional<Json>{};
}

BackupValue read_for_backup(std::string_view hive, const std::string& path,
                            const std::string& value_name) {
  std::string error;
  auto key = open_key(hive, path, platform::RegistryAccess::Read, /*create=*/false, error);
  if (!key) return missing_value();
  RegistryData data;
  if (platform::registry_query(*key, value_name, data, error) != RegistryQuery::Found ||
      data.type >= kTypeNames.size()) {
    return missing_value();
  }
  BackupValue value{registry_type_name(data.type), std::nullopt, true};
  switch (data.type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      value.data = decode_registry_text(data.bytes);
      break;
    case platform::kRegDword:
      if (data.bytes.size() >= 4) value.data = read_little_endian(data.bytes, 4);
      break;
    case platform::kRegQword:
      if (data.bytes.size() >= 8) value.data = read_little_endian(data.bytes, 8);
      break;
    default: {
      Json bytes = Json::array();
      for (unsigned char c : data.bytes) bytes.push_back(c);
      value.data = std::move(bytes);
    }
  }
  return value;
}

Status write_backup_value(std::string_view hive, const std::string& path,
                          const std::string& value_name, const BackupValue& value) {
  std::string error;
  bool unsupported = false;
  auto key = open_key(hive, path, platform::RegistryAccess::AllAccess, /*create=*/true, error,
                      nullptr, &unsupported);
  if (unsupported) return AppError::message("Unsupported hive for restore");
  if (!key) return AppError::windows(error);
  auto encoded = encode_backup(value);
  if (!encoded) return write_value(*key, value_name, value.kind, value.data);
  if (!platform::registry_set(*key, value_name, *encoded, error)) return AppError::windows(error);
  return ok_status();
}

Status delete_value(std::string_view hive, const std::string& path, const std::string& value_name) {
  std::string error;
  bool unsupported = false;
  auto key = open_key(hive, path, platform::RegistryAccess::SetValue, /*create=*/false, error,
                      nullptr, &unsupported);
  if (unsupported) return AppError::message("Unsupported hive");
  if (!key) return AppError::windows(error);
  // A failed delete (most often a value that is not there) is ignored: only opening the key counts.
  platform::registry_delete(*key, value_name, error);
  return ok_status();
}

}  // namespace kelvra

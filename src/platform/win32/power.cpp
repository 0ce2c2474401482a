// windows.h first: the power management header relies on its types.
#include <windows.h>

#include <objbase.h>
#include <powrprof.h>

#include <algorithm>
#include <cctype>

#include "platform/power.h"
#include "platform/win32/wide_text.h"

namespace kelvra {
namespace {

using platform::to_wide;
using platform::windows_error_text;

AppError power_error(const char* function, DWORD code) {
  return AppError::message(std::string(function) + " failed: " + windows_error_text(code));
}

std::optional<GUID> parse_guid(const std::string& text) {
  GUID guid{};
  std::wstring braced = L"{" + to_wide(text) + L"}";
  if (FAILED(CLSIDFromString(braced.c_str(), &guid))) return std::nullopt;
  return guid;
}

std::string guid_text(const GUID& guid) {
  wchar_t buffer[40] = {};
  int length = StringFromGUID2(guid, buffer, 40);
  std::string text;
  // Without the braces and the terminating NUL, in lower case.
  for (int i = 1; i + 2 < length; ++i) {
    text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(buffer[i]))));
  }
  return text;
}

// The GUIDs of a call, or the error naming the text that is none.
struct Guids {
  std::vector<GUID> values;
  std::optional<AppError> error;
};

Guids parse_guids(std::initializer_list<const std::string*> texts) {
  Guids guids;
  for (const std::string* text : texts) {
    auto guid = parse_guid(*text);
    if (!guid) {
      guids.error = AppError::message("Not a power GUID: " + *text);
      return guids;
    }
    guids.values.push_back(*guid);
  }
  return guids;
}

// A GUID the API allocated, freed with LocalFree.
struct AllocatedGuid {
  GUID* guid = nullptr;
  ~AllocatedGuid() {
    if (guid) LocalFree(guid);
  }
};

}  // namespace

Result<std::string> power_active_scheme() {
  AllocatedGuid active;
  DWORD code = PowerGetActiveScheme(nullptr, &active.guid);
  if (code != ERROR_SUCCESS) return power_error("PowerGetActiveScheme", code);
  return guid_text(*active.guid);
}

Status power_set_active_scheme(const std::string& scheme) {
  Guids guids = parse_guids({&scheme});
  if (guids.error) return *guids.error;
  DWORD code = PowerSetActiveScheme(nullptr, &guids.values[0]);
  if (code != ERROR_SUCCESS) return power_error("PowerSetActiveScheme", code);
  return ok_status();
}

Result<std::vector<std::string>> power_list_schemes() {
  std::vector<std::string> schemes;
  for (ULONG index = 0;; ++index) {
    GUID guid{};
    DWORD size = sizeof guid;
    DWORD code = PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                reinterpret_cast<UCHAR*>(&guid), &size);
    if (code == ERROR_NO_MORE_ITEMS) return schemes;
    if (code != ERROR_SUCCESS) return power_error("PowerEnumerate", code);
    schemes.push_back(guid_text(guid));
  }
}

Result<std::string> power_duplicate_scheme(const std::string& source,
                                           const std::optional<std::string>& destination) {
  Guids guids = parse_guids({&source});
  if (guids.error) return *guids.error;
  GUID wanted{};
  GUID* copy = nullptr;
  if (destination) {
    Guids named = parse_guids({&*destination});
    if (named.error) return *named.error;
    wanted = named.values[0];
    copy = &wanted;
  }
  DWORD code = PowerDuplicateScheme(nullptr, &guids.values[0], &copy);
  if (code != ERROR_SUCCESS) return power_error("PowerDuplicateScheme", code);
  std::string created = guid_text(*copy);
  // Only a GUID the call allocated itself is freed.
  if (copy != &wanted) LocalFree(copy);
  return created;
}

Status power_delete_scheme(const std::string& scheme) {
  Guids guids = parse_guids({&scheme});
  if (guids.error) return *guids.error;
  DWORD code = PowerDeleteScheme(nullptr, &guids.values[0]);
  if (code != ERROR_SUCCESS) return power_error("PowerDeleteScheme", code);
  return ok_status();
}

Result<std::optional<uint32_t>> power_read_index(const std::string& scheme,
                                                 const std::string& subgroup,
                                                 const std::string& setting, PowerSource source) {
  Guids guids = parse_guids({&scheme, &subgroup, &setting});
  if (guids.error) return *guids.error;
  DWORD value = 0;
  DWORD code = source == PowerSource::ac
                   ? PowerReadACValueIndex(nullptr, &guids.values[0], &guids.values[1],
                                           &guids.values[2], &value)
                   : PowerReadDCValueIndex(nullptr, &guids.values[0], &guids.values[1],
                                           &guids.values[2], &value);
  if (code == ERROR_FILE_NOT_FOUND) return std::optional<uint32_t>();
  if (code != ERROR_SUCCESS) {
    return power_error(
        source == PowerSource::ac ? "PowerReadACValueIndex" : "PowerReadDCValueIndex", code);
  }
  return std::optional<uint32_t>(value);
}

Status power_write_index(const std::string& scheme, const std::string& subgroup,
                         const std::string& setting, PowerSource source, uint32_t value) {
  Guids guids = parse_guids({&scheme, &subgroup, &setting});
  if (guids.error) return *guids.error;
  DWORD code = source == PowerSource::ac
                   ? PowerWriteACValueIndex(nullptr, &guids.values[0], &guids.values[1],
                                            &guids.values[2], value)
                   : PowerWriteDCValueIndex(nullptr, &guids.values[0], &guids.values[1],
                                            &guids.values[2], value);
  if (code != ERROR_SUCCESS) {
    return power_error(
        source == PowerSource::ac ? "PowerWriteACValueIndex" : "PowerWriteDCValueIndex", code);
  }
  return ok_status();
}

}  // namespace kelvra

// powrprof.dll of the simulated PC on Windows: the power management functions Kelvra calls,
// answered from the simulated machine's power schemes (the state file under KELVRA_SIM_HOME), so
// the power plan tweaks of the Windows build work on a Wine prefix, whose own powrprof is a stub.
// It exports the functions under their Windows names and signatures; GUIDs it hands out are
// allocated with LocalAlloc, as the caller frees them with LocalFree.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine_state.h"
#include "sim/power_state.h"

namespace {

using kelvra::sim::Json;

// POWER_DATA_ACCESSOR's value for enumerating the schemes.
constexpr ULONG kAccessScheme = 16;

std::string guid_text(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

bool parse_guid(const std::string& text, GUID& guid) {
  unsigned long data1 = 0;
  unsigned data2 = 0, data3 = 0, bytes[8] = {};
  if (std::sscanf(text.c_str(), "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &data1, &data2, &data3,
                  &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6],
                  &bytes[7]) != 11) {
    return false;
  }
  guid.Data1 = data1;
  guid.Data2 = static_cast<unsigned short>(data2);
  guid.Data3 = static_cast<unsigned short>(data3);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(bytes[i]);
  return true;
}

// A GUID the caller frees with LocalFree.
GUID* allocated_guid(const std::string& text) {
  auto* guid = static_cast<GUID*>(LocalAlloc(LPTR, sizeof(GUID)));
  if (guid && !parse_guid(text, *guid)) {
    LocalFree(guid);
    return nullptr;
  }
  return guid;
}

std::string text_or_empty(const GUID* guid) {
  return guid ? guid_text(*guid) : std::string();
}

// Runs `call`; a failure to reach the machine state is the function's failure, never an exception
// across the DLL's boundary.
DWORD guarded(const std::function<DWORD()>& call) {
  try {
    return call();
  } catch (const std::exception&) {
    return kelvra::sim::kSimFunctionFailed;
  }
}

DWORD change_state(const std::function<DWORD(Json&)>& change) {
  return guarded([&] {
    DWORD code = 0;
    kelvra::sim::with_machine_state([&](Json& state) {
      code = change(state);
      return code == 0;
    });
    return code;
  });
}

DWORD read_state(const std::function<DWORD(const Json&)>& read) {
  return guarded([&] {
    DWORD code = 0;
    kelvra::sim::view_machine_state([&](const Json& state) { code = read(state); });
    return code;
  });
}

DWORD read_index(const GUID* scheme, const GUID* subgroup, const GUID* setting, const char* side,
                 DWORD* value) {
  if (!scheme || !subgroup || !setting || !value) return ERROR_INVALID_PARAMETER;
  return read_state([&](const Json& state) {
    uint32_t found = 0;
    uint32_t code = kelvra::sim::sim_read_power_index(state, guid_text(*scheme), guid_text(*subgroup),
                                                      guid_text(*setting), side, found);
    if (code == 0) *value = found;
    return static_cast<DWORD>(code);
  });
}

DWORD write_index(const GUID* scheme, const GUID* subgroup, const GUID* setting, const char* side,
                  DWORD value) {
  if (!scheme || !subgroup || !setting) return ERROR_INVALID_PARAMETER;
  return change_state([&](Json& state) {
    return static_cast<DWORD>(kelvra::sim::sim_write_power_index(
        state, guid_text(*scheme), guid_text(*subgroup), guid_text(*setting), side, value));
  });
}

// Writes the `index`th GUID of `guids` to the caller's buffer, as PowerEnumerate does.
DWORD enumerate_into(const std::vector<std::string>& guids, ULONG index, UCHAR* buffer,
                     DWORD* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (index >= guids.size()) return ERROR_NO_MORE_ITEMS;
  if (!buffer || *size < sizeof(GUID)) {
    *size = sizeof(GUID);
    return buffer ? ERROR_MORE_DATA : ERROR_SUCCESS;
  }
  GUID guid{};
  if (!parse_guid(guids[index], guid)) return ERROR_INVALID_DATA;
  *reinterpret_cast<GUID*>(buffer) = guid;
  *size = sizeof(GUID);
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI PowerGetActiveScheme(HKEY, GUID** active) {
  if (!active) return ERROR_INVALID_PARAMETER;
  return read_state([&](const Json& state) -> DWORD {
    *active = allocated_guid(state["power"]["activeScheme"].get<std::string>());
    return *active ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  });
}

__declspec(dllexport) DWORD WINAPI PowerSetActiveScheme(HKEY, const GUID* scheme) {
  if (!scheme) return ERROR_INVALID_PARAMETER;
  return change_state([&](Json& state) {
    return static_cast<DWORD>(kelvra::sim::sim_set_active_scheme(state, guid_text(*scheme)));
  });
}

__declspec(dllexport) DWORD WINAPI PowerDuplicateScheme(HKEY, const GUID* source, GUID** copy) {
  if (!source || !copy) return ERROR_INVALID_PARAMETER;
  std::string created;
  DWORD code = change_state([&](Json& state) {
    return static_cast<DWORD>(kelvra::sim::sim_duplicate_scheme(state, guid_text(*source),
                                                                text_or_empty(*copy), created));
  });
  if (code != ERROR_SUCCESS || *copy) return code;
  *copy = allocated_guid(created);
  return *copy ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

__declspec(dllexport) DWORD WINAPI PowerDeleteScheme(HKEY, const GUID* scheme) {
  if (!scheme) return ERROR_INVALID_PARAMETER;
  return change_state([&](Json& state) {
    return static_cast<DWORD>(kelvra::sim::sim_delete_scheme(state, guid_text(*scheme)));
  });
}

__declspec(dllexport) DWORD WINAPI PowerReadACValueIndex(HKEY, const GUID* scheme,
                                                          const GUID* subgroup, const GUID* setting,
                                                          DWORD* value) {
  return read_index(scheme, subgroup, setting, "ac", value);
}

__declspec(dllexport) DWORD WINAPI PowerReadDCValueIndex(HKEY, const GUID* scheme,
                                                          const GUID* subgroup, const GUID* setting,
                                                          DWORD* value) {
  return read_index(scheme, subgroup, setting, "dc", value);
}

__declspec(dllexport) DWORD WINAPI PowerWriteACValueIndex(HKEY, const GUID* scheme,
                                                           const GUID* subgroup,
                                                           const GUID* setting, DWORD value) {
  return write_index(scheme, subgroup, setting, "ac", value);
}

__declspec(dllexport) DWORD WINAPI PowerWriteDCValueIndex(HKEY, const GUID* scheme,
                                                           const GUID* subgroup,
                                                           const GUID* setting, DWORD value) {
  return write_index(scheme, subgroup, setting, "dc", value);
}

// The schemes; Kelvra enumerates nothing else.
__declspec(dllexport) DWORD WINAPI PowerEnumerate(HKEY, const GUID*, const GUID*, ULONG access,
                                                  ULONG index, UCHAR* buffer, DWORD* size) {
  if (access != kAccessScheme) return ERROR_CALL_NOT_IMPLEMENTED;
  return read_state([&](const Json& state) -> DWORD {
    std::vector<std::string> guids;
    for (const auto& scheme : state["power"]["schemes"]) guids.push_back(scheme["guid"]);
    return enumerate_into(guids, index, buffer, size);
  });
}

}  // extern "C"

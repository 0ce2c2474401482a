#pragma once

#include <windows.h>

namespace kelvra::platform {

// The descriptor an administrators' folder gets, in SDDL: owned by Administrators; SYSTEM and
// Administrators have full control and Users read and execute, on the folder and on all made
// inside it. Protected: ProgramData lets every user add files and folders, and none of that may
// be inherited.
inline constexpr wchar_t kAdminOnlySddl[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

// Whether only administrators (SYSTEM, Administrators, Windows' installer service) own the
// object `descriptor` describes and may change it: a missing DACL grants everyone everything, and
// an allowing entry of a kind not read here counts as one that grants too much.
bool only_administrators_can_change(PSECURITY_DESCRIPTOR descriptor);

}  // namespace kelvra::platform

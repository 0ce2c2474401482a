#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "hardware/system_report.h"
#include "tweaks/catalog.h"
#include "tweaks/detection.h"

namespace kelvra {

// The entry's vendor flags against the report's processor and graphics adapter.
bool is_applicable(const TweakDefinition& definition, const SystemReport& report);

// Runs the id's action, then the entry's registry writes, then its script. Each change is saved
// in the undo journal before it is made; a change whose state cannot be saved is not made.
// Changes made before a failure stay in place, and undoable.
Status apply_tweak(std::string_view id, const SystemReport& report);

// Runs the id's revert action, then writes the entry's revert values. What it changes is saved in
// the undo journal too, unless Kelvra's earlier change of it is saved there already.
Status revert_tweak(std::string_view id);

// Whether revert_tweak takes the entry back: it has a revert action of its own or values to write
// back. Entries that only run a script, bundles, and actions without a counterpart stay applied.
bool revert_undoes(const TweakDefinition& definition);

// Whether the two entries change the same machine setting, so that one sets what the other does:
// a power plan and a processor setting of the active plan (the plan brings its own value of it).
bool acts_on_same_settings(const TweakDefinition& a, const TweakDefinition& b);

// How long a change of the entry takes to reach a running game: a power plan or processor setting
// and a timer request take a few seconds to settle, other changes one or two.
uint32_t settling_seconds(const TweakDefinition& definition);

// The machine's tweak settings and backups.json are used by the page's commands and by an
// optimizer run on its own thread: each holds this lock for one whole operation (a command, an
// apply, a revert, a detection), so no read-modify-write of either is interleaved with another.
// Not recursive: taken only by the callers of the operations above, never inside them.
std::unique_lock<std::mutex> lock_tweak_engine();

// The page's tweak commands. They detect their entries in one pass.
Json tweak_catalog_rows(const SystemReport& report);
Json tweak_list_pairs(const SystemReport& report);
Result<Json> toggle_tweak(std::string_view id, bool enable, const SystemReport& report);
Json tweak_diagnostics(const SystemReport& report);

// The toggle's reading of the state detected after the change.
bool toggle_verified(bool enable, DetectedState state);
std::string toggle_message(const TweakDefinition& definition, DetectedState state);

}  // namespace kelvra

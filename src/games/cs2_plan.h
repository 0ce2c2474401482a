#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "hardware/system_report.h"

namespace kelvra {

struct Cs2VideoSettings {
  std::string resolution;
  std::string displayMode;
  uint32_t refreshHz = 0;
  std::string vSync;
  std::string antiAliasing;
  std::string globalShadowQuality;
  std::string modelTextureDetail;
  std::string effectDetail;
  std::string shaderDetail;
  bool multicoreRendering = true;
  uint32_t fpsMax = 0;
};
KELVRA_RECORD(Cs2VideoSettings, resolution, displayMode, refreshHz, vSync, antiAliasing,
              globalShadowQuality, modelTextureDetail, effectDetail, shaderDetail,
              multicoreRendering, fpsMax)

struct Cs2Plan {
  std::string launchOptions;
  std::string autoexec;
  Cs2VideoSettings videoSettings;
  std::vector<std::string> notes;
};
KELVRA_RECORD(Cs2Plan, launchOptions, autoexec, videoSettings, notes)

// Launch options, autoexec text, video settings and notes for competitive CS2, computed from the
// report alone: the frame cap follows the fastest monitor (at most 400, and 400 when no monitor
// reports a rate, whose refresh then reads as the score's assumed 60 Hz) and a few adapters count
// as high-end.
Cs2Plan cs2_plan(const SystemReport& report);

}  // namespace kelvra

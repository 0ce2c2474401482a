#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace kelvra {

// What is measuring the PC's frame rate.
enum class MeasurementKind { Benchmark, AutoOptimize };

// One measurement at a time: a benchmark beside an Auto Optimize run loads the same CPU and GPU,
// and both figures come out wrong. Which kind holds the PC lives here and nowhere else.
class MeasurementSlot {
 public:
  // Held for as long as the measurement lasts; the slot is free again once it is gone.
  class Claim {
   public:
    explicit Claim(MeasurementSlot& slot) : slot_(slot) {}
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    MeasurementSlot& slot_;
  };

  // The slot for `kind`, or the message that says which measurement holds it.
  Result<std::shared_ptr<Claim>> claim(MeasurementKind kind);
  std::optional<MeasurementKind> holder() const;

 private:
  mutable std::mutex mutex_;
  std::optional<MeasurementKind> holder_;
};

// Why a measurement cannot start while `holder` runs.
std::string measurement_busy_message(MeasurementKind holder);

}  // namespace kelvra

#include "benchmark/measurement.h"

namespace kelvra {

MeasurementSlot::Claim::~Claim() {
  std::lock_guard lock(slot_.mutex_);
  slot_.holder_.reset();
}

Result<std::shared_ptr<MeasurementSlot::Claim>> MeasurementSlot::claim(MeasurementKind kind) {
  std::lock_guard lock(mutex_);
  if (holder_) return AppError::message(measurement_busy_message(*holder_));
  holder_ = kind;
  return std::make_shared<Claim>(*this);
}

std::optional<MeasurementKind> MeasurementSlot::holder() const {
  std::lock_guard lock(mutex_);
  return holder_;
}

std::string measurement_busy_message(MeasurementKind holder) {
  switch (holder) {
    case MeasurementKind::AutoOptimize:
      return "Auto Optimize is measuring: a benchmark beside it would spoil both results. Wait "
             "for it to finish or cancel it.";
    case MeasurementKind::Benchmark:
      break;
  }
  return "A benchmark is measuring: another measurement beside it would spoil both results. "
         "Wait for it to finish.";
}

}  // namespace kelvra

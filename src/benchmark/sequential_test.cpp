#include "benchmark/sequential_test.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvra {
namespace {

constexpr double kFamilyAlpha = 0.05;
constexpr uint32_t kMinPairs = 4;
constexpr double kWorthwhileGain = 0.025;
constexpr double kFutilityConfidence = 0.80;

// The continued fraction of the regularized incomplete beta function (modified Lentz).
double beta_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-15;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double f = d;
  for (int m = 1; m <= 500; ++m) {
    const double m2 = 2.0 * m;
    double numerator = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    for (int half = 0; half < 2; ++half) {
      d = 1.0 + numerator * d;
      if (std::fabs(d) < kTiny) d = kTiny;
      c = 1.0 + numerator / c;
      if (std::fabs(c) < kTiny) c = kTiny;
      d = 1.0 / d;
      f *= c * d;
      numerator = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    }
    if (std::fabs(c * d - 1.0) < kEpsilon) break;
  }
  return f;
}

double regularized_beta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  // The fraction converges quickly only below the mean of the beta distribution.
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
  return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

}  // namespace

double student_t_cdf(double t, double df) {
  const double tail = 0.5 * regularized_beta(df / 2.0, 0.5, df / (df + t * t));
  return t >= 0 ? 1.0 - tail : tail;
}

double student_t_quantile(double p, double df) {
  if (p == 0.5) return 0;
  if (p < 0.5) return -student_t_quantile(1.0 - p, df);
  double low = 0, high = 1;
  while (student_t_cdf(high, df) < p) high *= 2;
  for (int i = 0; i < 200 && high - low > 1e-12 * high; ++i) {
    const double middle = (low + high) / 2;
    (student_t_cdf(middle, df) < p ? low : high) = middle;
  }
  return (low + high) / 2;
}

bool reference_first(uint32_t pair) {
  return pair % 2 == 0;
}

PairedEstimate paired_estimate(std::span<const double> differences, double level) {
  PairedEstimate estimate;
  const auto n = static_cast<double>(differences.size());
  estimate.pairs = static_cast<uint32_t>(differences.size());
  estimate.mean = std::accumulate(differences.begin(), differences.end(), 0.0) / n;
  double squares = 0;
  for (double d : differences) squares += (d - estimate.mean) * (d - estimate.mean);
  estimate.standardError = std::sqrt(squares / (n - 1) / n);
  const double margin = student_t_quantile(1.0 - (1.0 - level) / 2, n - 1) * estimate.standardError;
  estimate.ciLow = estimate.mean - margin;
  estimate.ciHigh = estimate.mean + margin;
  return estimate;
}

SequentialDesign sequential_design(uint32_t candidates, uint32_t max_pairs) {
  SequentialDesign design;
  design.minPairs = kMinPairs;
  design.maxPairs = std::max(max_pairs, kMinPairs);
  design.alpha = kFamilyAlpha / std::max<uint32_t>(candidates, 1);
  design.worthwhileGain = kWorthwhileGain;
  for (uint32_t pairs = design.minPairs; pairs < design.maxPairs; pairs += 2) {
    design.looks.push_back(pairs);
  }
  design.looks.push_back(design.maxPairs);
  const auto looks = static_cast<double>(design.looks.size());
  const double alpha_per_look = design.alpha / looks;
  design.intervalLevel = 1.0 - kFamilyAlpha / looks;
  for (uint32_t pairs : design.looks) {
    const double df = pairs - 1.0;
    design.criticalT.push_back(student_t_quantile(1.0 - alpha_per_look, df));
    design.futilityT.push_back(student_t_quantile(kFutilityConfidence, df));
  }
  return design;
}

SequentialDesign confirmation_design(uint32_t max_pairs) {
  constexpr double kSmallestGainWorthKeeping = 0.02;
  constexpr double kStopWithoutGainConfidence = 0.99;
  SequentialDesign design;
  design.maxPairs = std::max(max_pairs, kMinPairs);
  const uint32_t halfway = (design.maxPairs + 1) / 2;
  design.looks = halfway >= kMinPairs ? std::vector<uint32_t>{halfway, design.maxPairs}
                                      : std::vector<uint32_t>{design.maxPairs};
  design.minPairs = design.looks.front();
  // Every look tests at one-sided 2.5 %, exactly its 95 % interval lying above zero, so a verdict
  // never stands beside an interval that says otherwise; a single look spends only half the 5 %.
  const double alpha_per_look = kFamilyAlpha / 2;
  design.alpha = alpha_per_look * static_cast<double>(design.looks.size());
  design.worthwhileGain = kSmallestGainWorthKeeping;
  design.intervalLevel = 0.95;
  for (uint32_t pairs : design.looks) {
    const double df = pairs - 1.0;
    design.criticalT.push_back(student_t_quantile(1.0 - alpha_per_look, df));
    design.futilityT.push_back(student_t_quantile(kStopWithoutGainConfidence, df));
  }
  return design;
}

SequentialDecision sequential_decision(const SequentialDesign& design,
                                       std::span<const double> differences, double reference_fps) {
  const auto look = std::find(design.looks.begin(), design.looks.end(), differences.size());
  if (look == design.looks.end()) return SequentialDecision::Continue;
  const size_t index = static_cast<size_t>(look - design.looks.begin());
  const bool last = index + 1 == design.looks.size();
  const PairedEstimate estimate = paired_estimate(differences);

  if (estimate.standardError == 0) {
    if (estimate.mean > 0) return SequentialDecision::Gain;
    if (estimate.mean < 0) return SequentialDecision::Loss;
    return SequentialDecision::NoDifference;
  }
  const double t = estimate.mean / estimate.standardError;
  if (t >= design.criticalT[index]) return SequentialDecision::Gain;
  if (t <= -design.criticalT[index]) return SequentialDecision::Loss;
  const double gain_bound = estimate.mean + design.futilityT[index] * estimate.standardError;
  if (last || gain_bound < design.worthwhileGain * reference_fps) {
    return SequentialDecision::NoDifference;
  }
  return SequentialDecision::Continue;
}

}  // namespace kelvra

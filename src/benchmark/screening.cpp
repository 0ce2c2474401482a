#include "benchmark/screening.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string_view>

#include "benchmark/sequential_test.h"

namespace kelvra {
namespace {

// The first rows of Plackett and Burman's cyclic designs; the other rows are its cyclic shifts and
// a last row has every factor off.
struct CyclicGenerator {
  uint32_t runs;
  std::string_view signs;
};
constexpr CyclicGenerator kCyclicGenerators[] = {
    {4, "++-"},
    {8, "+++-+--"},
    {12, "++-+++---+-"},
    {16, "++++-+-++--+---"},
    {20, "++--++++-+-+----++-"},
    {24, "+++++-+-++--++--+-+----"},
};
constexpr uint32_t kLargestCyclic = 24;

// A Hadamard matrix of order `runs` (a first column of +1 beside the design's rows).
std::vector<std::vector<int8_t>> hadamard(uint32_t runs) {
  for (const auto& generator : kCyclicGenerators) {
    if (generator.runs != runs) continue;
    const uint32_t width = runs - 1;
    std::vector<std::vector<int8_t>> matrix(runs, std::vector<int8_t>(runs, -1));
    for (uint32_t row = 0; row < runs; ++row) matrix[row][0] = 1;
    for (uint32_t row = 0; row + 1 < runs; ++row) {
      for (uint32_t column = 0; column < width; ++column) {
        const char sign = generator.signs[(column + width - row) % width];
        matrix[row][column + 1] = sign == '+' ? 1 : -1;
      }
    }
    return matrix;
  }
  // Sylvester's doubling: [[H, H], [H, -H]].
  const uint32_t half = runs / 2;
  const auto base = hadamard(half);
  std::vector<std::vector<int8_t>> matrix(runs, std::vector<int8_t>(runs));
  for (uint32_t row = 0; row < half; ++row) {
    for (uint32_t column = 0; column < half; ++column) {
      const int8_t value = base[row][column];
      matrix[row][column] = value;
      matrix[row][column + half] = value;
      matrix[row + half][column] = value;
      matrix[row + half][column + half] = static_cast<int8_t>(-value);
    }
  }
  return matrix;
}

// The smallest order with a design here that holds `factors` columns.
uint32_t design_runs(uint32_t factors) {
  for (const auto& generator : kCyclicGenerators) {
    if (generator.runs > factors) return generator.runs;
  }
  uint32_t runs = kLargestCyclic;
  while (runs <= factors) runs *= 2;
  return runs;
}

uint64_t next_random(std::mt19937_64& random, uint64_t bound) {
  return random() % bound;
}

constexpr double kFutilityConfidence = 0.80;

}  // namespace

ScreeningDesign plackett_burman(uint32_t factors) {
  ScreeningDesign design;
  design.factors = factors;
  design.runs = design_runs(factors);
  const auto matrix = hadamard(design.runs);
  for (const auto& full : matrix) {
    design.rows.emplace_back(full.begin() + 1, full.begin() + 1 + factors);
  }
  return design;
}

std::vector<std::vector<int8_t>> replicate_runs(const ScreeningDesign& design, uint32_t replicate,
                                                uint64_t seed) {
  std::vector<std::vector<int8_t>> rows = design.rows;
  if (replicate % 2 == 1) {
    for (auto& row : rows) {
      for (auto& level : row) level = static_cast<int8_t>(-level);
    }
  }
  // Fisher-Yates with our own draws, so a seed gives the same order on every standard library.
  // A fold-over runs in its design's order: a frame rate drifting steadily over the two then adds
  // as much to each factor's on half as to its off half.
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + replicate / 2);
  for (size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[next_random(random, i)]);
  return rows;
}

ScreeningPlan screening_plan(uint32_t factors, uint32_t max_replicates) {
  ScreeningPlan plan;
  plan.design = plackett_burman(factors);
  const uint32_t last = std::max<uint32_t>(2, max_replicates + max_replicates % 2);
  for (uint32_t replicates = 2; replicates <= last; replicates += 2) {
    plan.looks.push_back(replicates);
  }
  plan.alpha = 0.05 / (std::max<uint32_t>(factors, 1) * static_cast<double>(plan.looks.size()));
  return plan;
}

ScreeningFit fit_effects(std::span<const ScreeningCapture> captures, uint32_t factors) {
  ScreeningFit fit;
  fit.effects.resize(factors);
  const auto n = static_cast<double>(captures.size());
  std::map<uint32_t, std::pair<double, double>> block_sums;  // fps, 1 % low
  std::map<uint32_t, double> block_counts;
  double fps_sum = 0;
  for (const auto& capture : captures) {
    block_sums[capture.replicate].first += capture.fps;
    block_sums[capture.replicate].second += capture.p1Fps;
    block_counts[capture.replicate] += 1;
    fps_sum += capture.fps;
  }
  fit.meanFps = fps_sum / n;
  for (uint32_t j = 0; j < factors; ++j) {
    double fps = 0, p1 = 0;
    for (const auto& capture : captures) {
      fps += capture.levels[j] * capture.fps;
      p1 += capture.levels[j] * capture.p1Fps;
    }
    // Half the captures have the factor on: the sum of signed values over n/2 is the difference
    // of the two halves' means.
    fit.effects[j].fps = fps / (n / 2);
    fit.effects[j].p1Fps = p1 / (n / 2);
  }
  double squares = 0, p1_squares = 0;
  for (const auto& capture : captures) {
    const double count = block_counts[capture.replicate];
    double fitted = block_sums[capture.replicate].first / count;
    double p1_fitted = block_sums[capture.replicate].second / count;
    for (uint32_t j = 0; j < factors; ++j) {
      fitted += capture.levels[j] * fit.effects[j].fps / 2;
      p1_fitted += capture.levels[j] * fit.effects[j].p1Fps / 2;
    }
    squares += (capture.fps - fitted) * (capture.fps - fitted);
    p1_squares += (capture.p1Fps - p1_fitted) * (capture.p1Fps - p1_fitted);
  }
  fit.degreesOfFreedom = n - static_cast<double>(block_counts.size()) - factors;
  const double df = std::max(fit.degreesOfFreedom, 1.0);
  for (auto& effect : fit.effects) {
    effect.standardError = 2 * std::sqrt(squares / df / n);
    effect.p1StandardError = 2 * std::sqrt(p1_squares / df / n);
  }
  return fit;
}

Result<ScreeningOutcome> run_screening(const ScreeningPlan& plan, uint64_t seed,
                                       const ScreeningCaptureFn& capture) {
  const uint32_t factors = plan.design.factors;
  ScreeningOutcome outcome;
  outcome.effects.resize(factors);
  std::vector<ScreeningCapture> captures;
  uint32_t replicate = 0;
  for (size_t look = 0; look < plan.looks.size(); ++look) {
    for (; replicate < plan.looks[look]; ++replicate) {
      const auto runs = replicate_runs(plan.design, replicate, seed);
      for (size_t run = 0; run < runs.size(); ++run) {
        ScreeningStep step{replicate + 1, static_cast<uint32_t>(run + 1),
                           static_cast<uint32_t>(captures.size() + 1), runs[run]};
        auto measured = capture(step);
        if (!measured) return measured.error();
        captures.push_back({replicate, runs[run], measured->frameRateFps, measured->p1Fps});
      }
    }
    const ScreeningFit fit = fit_effects(captures, factors);
    const bool last = look + 1 == plan.looks.size();
    const double df = fit.degreesOfFreedom;
    const double critical = student_t_quantile(1.0 - plan.alpha, df);
    const double futility = student_t_quantile(kFutilityConfidence, df);
    bool undecided = false;
    for (uint32_t j = 0; j < factors; ++j) {
      FactorEffect& effect = outcome.effects[j];
      if (effect.decision != EffectDecision::Undecided) continue;
      const EffectFit& estimate = fit.effects[j];
      EffectDecision decision = EffectDecision::Undecided;
      const double margin = critical * estimate.standardError;
      if (estimate.fps - margin > 0) {
        decision = EffectDecision::Gain;
      } else if (estimate.fps + margin < 0) {
        decision = EffectDecision::Loss;
      } else if (last || estimate.fps + futility * estimate.standardError <
                             plan.worthwhileGain * fit.meanFps) {
        decision = EffectDecision::NoGain;
      }
      effect = {decision,
                estimate.fps,
                estimate.standardError,
                df,
                estimate.fps - margin,
                estimate.fps + margin,
                100.0 * estimate.fps / fit.meanFps,
                estimate.p1Fps,
                estimate.p1Fps - critical * estimate.p1StandardError,
                estimate.p1Fps + critical * estimate.p1StandardError,
                plan.alpha,
                replicate};
      undecided = undecided || decision == EffectDecision::Undecided;
    }
    outcome.meanFps = fit.meanFps;
    if (!undecided) break;
  }
  outcome.replicates = replicate;
  outcome.captures = static_cast<uint32_t>(captures.size());
  return outcome;
}

Result<WarmUp> warm_up(const std::function<Result<FrameStats>()>& capture, uint32_t max_captures,
                       double agreement) {
  WarmUp warm;
  while (warm.captures < std::max<uint32_t>(max_captures, 2) && !warm.settled) {
    auto measured = capture();
    if (!measured) return measured.error();
    ++warm.captures;
    warm.lastTwo.push_back(*measured);
    if (warm.lastTwo.size() > 2) warm.lastTwo.erase(warm.lastTwo.begin());
    if (warm.lastTwo.size() == 2) {
      const double a = warm.lastTwo[0].frameRateFps, b = warm.lastTwo[1].frameRateFps;
      warm.settled = std::fabs(a - b) <= agreement * (a + b) / 2;
    }
  }
  return warm;
}

}  // namespace kelvra

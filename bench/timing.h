// Timing helpers the benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds since t0.
inline double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds f takes.
inline double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return since(t0);
}

struct Range {
  double median = 0, lo = 0, hi = 0;
};
inline Range rangeOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return Range{v[v.size() / 2], v.front(), v.back()};
}

// The ratio of each a to its b, round by round.
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

// The 95 % interval of the median of per-round values, bootstrapped over the
// rounds: 2 000 draws of as many rounds with replacement, from a fixed seed
// (the same rounds give the same interval).
struct Interval {
  double lo = 0, hi = 0;
};
inline Interval medianInterval(const std::vector<double>& v) {
  if (v.size() < 2) return Interval{v.empty() ? 0 : v[0], v.empty() ? 0 : v[0]};
  std::uint32_t state = 20270104u;
  auto next = [&] {  // xorshift32: enough for drawing rounds
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  constexpr int kDraws = 2000;
  std::vector<double> medians;
  medians.reserve(kDraws);
  std::vector<double> draw(v.size());
  for (int d = 0; d < kDraws; ++d) {
    for (double& x : draw) x = v[next() % v.size()];
    std::nth_element(draw.begin(), draw.begin() + draw.size() / 2, draw.end());
    medians.push_back(draw[draw.size() / 2]);
  }
  std::sort(medians.begin(), medians.end());
  return Interval{medians[kDraws * 25 / 1000], medians[kDraws * 975 / 1000 - 1]};
}

}  // namespace bench

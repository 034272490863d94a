// Timing helpers the sablewick benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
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

}  // namespace bench

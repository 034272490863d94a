// Measuring round by round, interleaved in a rotating order, with more
// rounds while a goal is undecided, and the report of each side and ratio.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "timing.h"

namespace sablewick_bench {

using bench::Range;
using bench::rangeOf;
using bench::ratios;

std::vector<std::vector<double>> interleave(int rounds, int calls,
                                            const std::vector<std::function<double()>>& variants) {
  const std::size_t n = variants.size();
  std::vector<std::vector<double>> t(n);
  // Round -1 runs every variant but its sums are dropped below, so first-call costs stay out of
  // the result.
  for (int r = -1; r < rounds; ++r) {
    std::vector<double> sum(n, 0.0);
    for (int c = 0; c < calls; ++c)
      for (std::size_t k = 0; k < n; ++k) {
        // With three variants the first call runs 0, 1, 2 and the next 1, 2, 0, so no side always
        // follows the same start. The + 1 keeps the sum from being negative at round -1, before
        // the cast to unsigned.
        const std::size_t v = (k + static_cast<std::size_t>(r + 1 + c)) % n;
        sum[v] += variants[v]();
      }
    if (r >= 0)
      for (std::size_t v = 0; v < n; ++v) t[v].push_back(sum[v]);
  }
  return t;
}

// Tested before a batch is added: a run at 27 rounds goes on to 32, and one starting at 30 gets no
// more.
constexpr int kMostRounds = 30;  // rounds a goal may take to be decided
constexpr int kMoreRounds = 5;   // added at a time while one is not

std::vector<std::vector<double>> measure(int rounds, int calls,
                                         const std::vector<std::function<double()>>& variants,
                                         Goals goals, Mode mode) {
  std::vector<std::vector<double>> t = interleave(rounds, calls, variants);
  // Reads t by reference, so each test covers all rounds so far; both goals must be decided.
  auto settled = [&] {
    return decided(ratios(t[2], t[0]), goals.overRaw, mode) &&
           decided(ratios(t[2], t[1]), goals.overFloor, mode);
  };
  while (!settled() && static_cast<int>(t[0].size()) < kMostRounds) {
    // Each batch warms up again with an uncounted round of its own.
    const auto more = interleave(kMoreRounds, calls, variants);
    // Every side grows by the same rounds, so index i stays one round across t and the ratios pair
    // up.
    for (std::size_t v = 0; v < t.size(); ++v)
      t[v].insert(t[v].end(), more[v].begin(), more[v].end());
  }
  return t;
}

void report(const char* what, Mode mode, const std::vector<std::vector<double>>& t, Goals goals,
            const char* unit, int perRound) {
  // Half a second over 1000 calls in "us" gives 0.5 * 1e6 / 1000 = 500. Any other unit text counts
  // as seconds.
  const double scale = (std::strcmp(unit, "us") == 0   ? 1e6
                        : std::strcmp(unit, "ms") == 0 ? 1e3
                                                       : 1) /
                       perRound;
  auto show = [&](const char* label, const std::vector<double>& v) {
    const Range r = rangeOf(v);
    std::printf("  %-8s %9.3f %s (%.3f-%.3f)\n", label, r.median * scale, unit, r.lo * scale,
                r.hi * scale);
  };
  // Ratios are not scaled, as unit and perRound cancel out.
  auto ratio = [&](const char* label, const std::vector<double>& v, const char* goal) {
    const Range r = rangeOf(v);
    std::printf("  %-16s %6.3f (%.3f-%.3f)%s%s\n", label, r.median, r.lo, r.hi,
                *goal ? "  goal " : "", goal);
  };
  std::printf("%s [%s host]\n", what, modeName(mode));
  show("raw", t[0]);
  show("floor", t[1]);
  show("library", t[2]);
  ratio("library/raw", ratios(t[2], t[0]), goals.overRaw);
  ratio("library/floor", ratios(t[2], t[1]), goals.overFloor);
  ratio("floor/raw", ratios(t[1], t[0]), "");
  // The verdict's name is the text before the first colon, or all of it without one.
  const std::string name(what, std::strcspn(what, ":"));
  verdict(name.c_str(), "library/raw", ratios(t[2], t[0]), goals.overRaw, mode);
  verdict(name.c_str(), "library/floor", ratios(t[2], t[1]), goals.overFloor, mode);
  std::fflush(stdout);
}

}  // namespace sablewick_bench

// The verdicts: one line per goal (judged on its host, over rounds enough to
// decide it), one per check of a side's result, and the counts the summary
// gives.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "timing.h"

namespace sablewick_bench {

using bench::rangeOf;

int passed = 0, failed = 0, checksPassed = 0, checksFailed = 0;
int undecided = 0;

namespace {

// A goal as written ("< 1.3", "<= 1.1 (lean host)", ">= 3", ">= 100x"):
// the comparison, the bound, and the host it is judged on (a goal that names
// none is judged on the plain host, the nearest to a real one, or on the
// last host run when plain is not).
struct Goal {
  std::string op;
  double bound = 0;
  std::string host;  // "checked", "lean" or "plain"
  bool empty() const { return op.empty(); }
};

Goal parseGoal(const char* text) {
  Goal g;
  std::string t = text;
  if (t.empty()) return g;
  const std::size_t sp = t.find(' ');
  g.op = t.substr(0, sp);
  g.bound = std::atof(t.c_str() + sp + 1);
  for (const char* h : {"checked", "lean", "plain"})
    if (t.find(std::string("(") + h + " host)") != std::string::npos) g.host = h;
  if (g.host.empty()) {
    const bool plain = std::find(modes.begin(), modes.end(), Mode::plain) != modes.end();
    g.host = plain ? "plain" : modeName(modes.back());
  }
  return g;
}

bool meets(double v, const Goal& g) {
  if (g.op == "<") return v < g.bound;
  if (g.op == "<=") return v <= g.bound;
  if (g.op == ">=") return v >= g.bound;
  if (g.op == ">") return v > g.bound;
  return false;
}

}  // namespace

bool decided(const std::vector<double>& perRound, const char* goalText, Mode mode) {
  const Goal g = parseGoal(goalText);
  if (g.empty() || g.host != modeName(mode)) return true;
  const bench::Interval i = bench::medianInterval(perRound);
  return g.bound < i.lo || g.bound > i.hi;
}

void verdict(const char* what, const char* ratioName, const std::vector<double>& perRound,
             const char* goalText, Mode mode) {
  const Goal g = parseGoal(goalText);
  if (g.empty() || g.host != modeName(mode)) return;
  const double median = rangeOf(perRound).median;
  const bench::Interval i = bench::medianInterval(perRound);
  const bool sure = decided(perRound, goalText, mode);
  const bool ok = sure && meets(median, g);
  ++(ok ? passed : failed);
  if (!sure) ++undecided;
  std::printf("%s %s: %s %.3f [%.3f-%.3f over %zu rounds], goal %s %g [%s host]%s\n",
              !sure ? "UNDECIDED"
              : ok  ? "PASS"
                    : "FAIL",
              what, ratioName, median, i.lo, i.hi, perRound.size(), g.op.c_str(), g.bound,
              g.host.c_str(), sure ? "" : " (counted as not met)");
}

void check(const char* what, bool ok, const std::string& detail) {
  ++(ok ? checksPassed : checksFailed);
  std::printf("CHECK %s %s: %s\n", ok ? "PASS" : "FAIL", what, detail.c_str());
}

}  // namespace sablewick_bench

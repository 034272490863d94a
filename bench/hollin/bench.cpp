// What one DDEExecute costs against a plain DDEML client making the same
// steps (start an instance, connect, request, disconnect, end the instance)
// on one long-lived thread, the bench's own, to the same recording server.
// Rounds of calls, interleaved in a rotating order, each side timed per
// call; the first call of each side is left out (it pays for the first
// instance and the first thread). With --before=PATH the same for another
// build of hollin.dll loaded beside this one (the commit before a change).
// The stand-in host runs without its checks (lean), as a production host.
// One verdict line: PASS or FAIL, the ratio, the goal.
// Usage: hollin_bench.exe [--before=PATH] [--rounds=N] [--calls=N]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dde_server_process.h"
#include "plain_dde_client.h"
#include "timing.h"
#include "vessory/host.h"

using namespace vessory;

namespace {

constexpr double kGoal = 1.2;  // DDEExecute / plain client, at most

Host& host() { return Host::instance(); }

// Seconds of one DDEExecute through library; its result disposed untimed.
double oneCall(const Library& library, const std::vector<Argument>& args) {
  const auto t0 = bench::Clock::now();
  const CallOutcome o = library.call("DDEExecute", args);
  const double took = bench::since(t0);
  if (o.ok() && host().isHandle(o.resultValue)) host().disposeHandle(o.resultValue);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  std::string before;
  int rounds = 7, calls = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--before=", 9) == 0) before = argv[i] + 9;
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--calls=", 8) == 0) calls = std::atoi(argv[i] + 8);
  }
  host().setChecks(false);
  hollin_test::DdeServerProcess server(hollin_test::uniqueName("HollinBench"), "Commands");
  if (!server.running()) {
    std::printf("FAIL no server: %s\n", server.failure().c_str());
    return 1;
  }
  const Library current(hollin_test::besideThisProgram("hollin.dll"));
  std::unique_ptr<Library> previous;
  if (!before.empty()) previous = std::make_unique<Library>(before);
  const std::vector<Argument> args = {Argument::Text(server.service()),
                                      Argument::Text(server.topic()), Argument::Text("Bench")};

  std::vector<std::function<double()>> sides = {[&] {
                                                  const auto t0 = bench::Clock::now();
                                                  hollin_test::plainDdeRequest(
                                                      server.service(), server.topic(), "Bench");
                                                  return bench::since(t0);
                                                },
                                                [&] { return oneCall(current, args); }};
  if (previous) sides.push_back([&] { return oneCall(*previous, args); });
  const char* names[] = {"plain client", "DDEExecute", "DDEExecute before"};

  // The first call of each side, not counted.
  for (auto& side : sides) side();
  std::vector<std::vector<double>> medians(sides.size());
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::vector<double>> times(sides.size());
    for (int call = 0; call < calls; ++call)
      for (std::size_t k = 0; k < sides.size(); ++k) {
        const std::size_t s = (k + std::size_t(call + round)) % sides.size();
        times[s].push_back(sides[s]());
      }
    for (std::size_t s = 0; s < sides.size(); ++s)
      medians[s].push_back(bench::rangeOf(times[s]).median);
  }

  std::printf("DDEExecute against a plain DDEML client, %d rounds of %d calls [lean host]\n",
              rounds, calls);
  for (std::size_t s = 0; s < sides.size(); ++s) {
    const bench::Range r = bench::rangeOf(medians[s]);
    std::printf("  %-18s %7.2f ms (%.2f-%.2f), median of round medians\n", names[s], r.median * 1e3,
                r.lo * 1e3, r.hi * 1e3);
  }
  const bench::Range ratio = bench::rangeOf(bench::ratios(medians[1], medians[0]));
  if (previous) {
    const bench::Range was = bench::rangeOf(bench::ratios(medians[2], medians[0]));
    std::printf("  before/plain       %6.3f (%.3f-%.3f)\n", was.median, was.lo, was.hi);
  }
  std::printf("  DDEExecute/plain   %6.3f (%.3f-%.3f)\n", ratio.median, ratio.lo, ratio.hi);
  const bool ok = ratio.median <= kGoal;
  std::printf("%s request: DDEExecute/plain client %.3f, goal <= %g [lean host]\n",
              ok ? "PASS" : "FAIL", ratio.median, kGoal);
  return ok ? 0 : 1;
}

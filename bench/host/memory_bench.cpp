// What the stand-in host keeps per value of a result: a list of 1 000 000
// short values, and a result of 1 000 000 rows of five values built as
// sablewick builds one (a row list, its values copied in from one handle,
// the row copied into the result), measured as the process's private bytes
// and as the host's own count (Host::heldBytes), in the checked and the
// lean host. Prints one verdict line per goal and a summary line.
// Run by hand: scripts/wine-run build/bin/host_memory_bench.exe
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vessory/host.h"

using namespace vessory;

namespace {

// The process's committed private memory, summed over its regions (Wine
// answers GetProcessMemoryInfo's PrivateUsage with 0).
std::size_t privateBytes() {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION m;
  for (char* p = nullptr; VirtualQuery(p, &m, sizeof m) == sizeof m;
       p = static_cast<char*>(m.BaseAddress) + m.RegionSize) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
    if (static_cast<char*>(m.BaseAddress) + m.RegionSize < p) break;
  }
  return total;
}

int passed = 0, failed = 0;

void verdict(const char* what, double value, const char* unit, double bound, const char* host) {
  const bool ok = value <= bound;
  ++(ok ? passed : failed);
  std::printf("%s %s: %.1f %s, goal <= %g %s [%s host]\n", ok ? "PASS" : "FAIL", what, value, unit,
              bound, unit, host);
}

constexpr int kValues = 1000000;
constexpr char kValue[] = "1234567";  // a short column value: 7 bytes
constexpr std::size_t kValueBytes = sizeof kValue - 1;

ValueHandle valueHandle(const HostServices* s) {
  const ValueHandle h = s->newHandle(kValueBytes);
  std::memcpy(s->lockHandle(h), kValue, kValueBytes);
  s->unlockHandle(h);
  return h;
}

// One measure in this process: "values" or "rows", on the checked or lean
// host. Gives 1 when its goal is not met.
int measure(const char* what, bool checked) {
  Host& host = Host::instance();
  const char* mode = checked ? "checked" : "lean";
  host.setChecks(checked);
  const HostServices* s = host.services();
  const RootRef r = s->getCurrentRoot();
  const ValueHandle x = valueHandle(s);
  const HostValue item{kTypeText, x};
  const std::size_t p0 = privateBytes(), h0 = host.heldBytes();
  HostValue result{0, 0};
  s->newList(r, &result, 0);
  if (std::strcmp(what, "values") == 0) {
    // A flat list of values: what one value costs beyond its bytes.
    for (int i = 0; i < kValues; ++i) s->addListItem(r, &result, nullptr, &item);
    const double perValue = double(privateBytes() - p0) / kValues - kValueBytes;
    const double held = double(host.heldBytes() - h0) / kValues - kValueBytes;
    // The process's figure holds what the heap took besides (its headers
    // and rounding); the host's own count is what it asked for.
    std::printf(
        "a list of %d values of %zu bytes [%s host]: %.1f bytes each beyond the "
        "value's (asked of the heap: %.1f)\n",
        kValues, kValueBytes, mode, perValue, held);
    verdict("memory per value, beyond its bytes", perValue, "bytes", 64, mode);
  } else {
    // A result of rows of five values, built as sablewick builds one.
    for (int i = 0; i < kValues; ++i) {
      HostValue row{0, 0};
      s->newList(r, &row, 0);
      for (int c = 0; c < 5; ++c) s->addListItem(r, &row, nullptr, &item);
      s->addListItem(r, &result, nullptr, &row);
      s->disposeValue(r, &row);
    }
    const double mb = double(privateBytes() - p0) / 1e6;
    std::printf("a result of %d rows of five values [%s host]: %.1f MB (%.1f bytes a row)\n",
                kValues, mode, mb, mb * 1e6 / kValues);
    verdict("a result of 1 000 000 rows of five values", mb, "MB", 400, mode);
  }
  s->disposeValue(r, &result);
  s->disposeHandle(x);
  return failed;
}

}  // namespace

// Without arguments, runs each measure in a process of its own (so that no
// measure finds memory another one freed), then prints the summary.
int main(int argc, char** argv) {
  if (argc == 3) return measure(argv[1], std::strcmp(argv[2], "checked") == 0);
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  int notMet = 0, met = 0;
  for (const char* what : {"values", "rows"})
    for (const char* mode : {"checked", "lean"}) {
      std::string command = std::string("\"") + self + "\" " + what + " " + mode;
      STARTUPINFOA si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      std::fflush(stdout);
      if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                          &pi)) {
        std::printf("FAIL cannot start %s\n", command.c_str());
        ++notMet;
        continue;
      }
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD rc = 1;
      GetExitCodeProcess(pi.hProcess, &rc);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      ++(rc == 0 ? met : notMet);
    }
  std::printf("summary: %d goals met, %d not met\n", met, notMet);
  return notMet ? 1 : 0;
}

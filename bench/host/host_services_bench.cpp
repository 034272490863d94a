// Per-call cost of the host's list services, the part of a result's rows
// the host itself pays for. Run by hand: host_services_bench.exe [lean]
// (checked mode without an argument, lean mode via Host::setChecks(false)).
#include <windows.h>

#include <cstdio>

#include "vessory/host.h"

using namespace vessory;

static double now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / f.QuadPart;
}

int main(int argc, char** argv) {
  (void)argv;
  Host& h = Host::instance();
  h.setChecks(argc < 2);
  const HostServices* s = h.services();
  RootRef r = s->getCurrentRoot();
  const int N = 1000000;
  ValueHandle x = s->newHandle(6);
  HostValue list;
  s->newList(r, &list, 0);
  double t0 = now();
  for (int i = 0; i < N; i++) {
    HostValue v{kTypeText, x};
    s->addListItem(r, &list, nullptr, &v);
  }
  double t1 = now();
  s->disposeValue(r, &list);
  double t2 = now();
  HostValue row;
  for (int i = 0; i < N / 5; i++) {
    s->newList(r, &row, 0);
    s->disposeValue(r, &row);
  }
  double t3 = now();
  HostValue big;
  s->newList(r, &big, 0);
  for (int i = 0; i < N / 5; i++) {
    s->newList(r, &row, 0);
    s->addListItem(r, &big, nullptr, &row);
    s->disposeValue(r, &row);
  }
  double t4 = now();
  std::printf(
      "addListItem TEXT %.1f ns; dispose 1M-item list %.3f s; newList+dispose %.1f ns; "
      "newList+add row+dispose %.1f ns\n",
      (t1 - t0) / N * 1e9, t2 - t1, (t3 - t2) / (N / 5) * 1e9, (t4 - t3) / (N / 5) * 1e9);
  s->disposeValue(r, &big);
  s->disposeHandle(x);
}

// The sweep: every procedure a library's descriptor lists, called with
// representative arguments while the host fails its k-th service call for
// every k the call reaches (newHandle, setHandleSize, lockHandle,
// getListItem, the semaphore's lock, setTableValue), while the library's own
// C-heap allocations fail at every k, while the host's memory runs out at
// every point of the call (its only problem is then its report of the
// exhaustion), with no database root, with a
// getListItem that answers 0 after giving the item, with a host whose
// services without a result to rely on all answer 0, with handles that move
// on every resize, and with bad inputs in every parameter. After every run:
// the host found nothing wrong (no leak, no guard damage, no handle left
// locked); true came with a live result that is the whole ordinary result or
// the procedure's documented failure text; false came with an errorText; the
// library's own state is sound; and the next ordinary call gives the
// ordinary result. One process sweeps one library.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vessory/testing.h"

namespace sweep {

// What the sweep of one library needs to know about it.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual vessory::Library& library() = 0;
  // Cells every run starts from (the host is reset before each run).
  virtual void prepare() {}
  // Representative arguments of a procedure, made afresh for each call.
  // By default one text per "S" ("sweep") and a list of two texts per "L".
  virtual std::vector<vessory::Argument> arguments(const vessory::ProcedureInfo& procedure);
  // True for a described true result that is the procedure's documented
  // failure answer (whole, though not the ordinary result).
  virtual bool isFailureAnswer(const std::string& described) const;
  // After each run: what is wrong with the library's own state ("" when
  // nothing). Runs with every fault off.
  virtual std::string stateProblem() { return {}; }
};

// Runs per procedure and per kind of run.
struct Figures {
  std::map<std::string, std::map<std::string, int>> runs;  // procedure -> kind -> runs
  std::string table() const;
};

// Sweeps every procedure of subject's descriptor; failures are reported
// through GoogleTest. Gives the figures.
Figures sweepLibrary(Subject& subject);

// A bad input for one parameter; made afresh for each run (Host::reset
// frees the host values of the run before).
struct BadInput {
  std::string what;
  std::function<vessory::Argument()> make;
};
std::vector<BadInput> badTexts();
std::vector<BadInput> badLists();

}  // namespace sweep

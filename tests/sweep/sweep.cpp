// The sweep's engine: the runs of one procedure and the checks after each.
#include "sweep.h"

#include <cstdlib>
#include <sstream>

#include "vessory/imports.h"

namespace sweep {

namespace {

using vessory::Argument;
using vessory::CallOutcome;
using vessory::FaultPlan;
using vessory::Host;
using vessory::ProcedureInfo;

// ---- the library's C heap: its imports of the C runtime's allocation
// functions, failing at the k-th call from the moment a plan is set.
struct HeapPlan {
  std::uint32_t failAt = 0;  // 0: off
  std::uint32_t calls = 0;
  bool fires() {
    if (failAt == 0) return false;
    if (++calls < failAt) return false;
    failAt = 0;
    return true;
  }
  void set(std::uint32_t k) {
    failAt = k;
    calls = 0;
  }
};
HeapPlan gHeap;

// The test program and the library share msvcrt.dll, so blocks made here
// are freed by the library's free and the other way round.
void* __cdecl failingMalloc(std::size_t n) { return gHeap.fires() ? nullptr : std::malloc(n); }
void* __cdecl failingCalloc(std::size_t n, std::size_t size) {
  return gHeap.fires() ? nullptr : std::calloc(n, size);
}
void* __cdecl failingRealloc(void* p, std::size_t n) {
  return gHeap.fires() ? nullptr : std::realloc(p, n);
}
char* __cdecl failingStrdup(const char* s) { return gHeap.fires() ? nullptr : ::_strdup(s); }

// The hooks stay for the whole sweep; with no plan they only forward.
class HeapHooks {
 public:
  explicit HeapHooks(HMODULE module)
      : malloc_(module, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&failingMalloc)),
        calloc_(module, "msvcrt.dll", "calloc", reinterpret_cast<void*>(&failingCalloc)),
        realloc_(module, "msvcrt.dll", "realloc", reinterpret_cast<void*>(&failingRealloc)),
        strdup_(module, "msvcrt.dll", "_strdup", reinterpret_cast<void*>(&failingStrdup)) {}
  bool installed() const { return static_cast<bool>(malloc_); }

 private:
  vessory::ImportReplacement malloc_, calloc_, realloc_, strdup_;
};

// ---- kinds of run
struct FaultKind {
  const char* name;
  void (*arm)(std::uint32_t k);
  bool (*armed)();        // still waiting for its k-th call after the run
  bool exhausts = false;  // the host runs out of memory: that problem is the run's own
};

// The host's memory: the k-th run leaves the host room for k - 1 steps of
// what it holds when the call begins, so the exhaustion moves through the
// call from its first allocation to its last.
constexpr std::size_t kMemoryStep = 48;
std::uint64_t gExhaustionsAtArm = 0;

const FaultKind kFaults[] = {
    {"newHandle", [](std::uint32_t k) { Host::instance().faults().failNewHandleAt = k; },
     [] { return Host::instance().faults().failNewHandleAt != 0; }},
    {"setHandleSize", [](std::uint32_t k) { Host::instance().faults().failSetHandleSizeAt = k; },
     [] { return Host::instance().faults().failSetHandleSizeAt != 0; }},
    {"lockHandle", [](std::uint32_t k) { Host::instance().faults().failLockHandleAt = k; },
     [] { return Host::instance().faults().failLockHandleAt != 0; }},
    {"getListItem", [](std::uint32_t k) { Host::instance().faults().failGetListItemAt = k; },
     [] { return Host::instance().faults().failGetListItemAt != 0; }},
    {"semaphore lock", [](std::uint32_t k) { Host::instance().faults().failSemaphoreLockAt = k; },
     [] { return Host::instance().faults().failSemaphoreLockAt != 0; }},
    {"setTableValue", [](std::uint32_t k) { Host::instance().faults().failSetTableValueAt = k; },
     [] { return Host::instance().faults().failSetTableValueAt != 0; }},
    {"C heap", [](std::uint32_t k) { gHeap.set(k); }, [] { return gHeap.failAt != 0; }},
    {"host memory",
     [](std::uint32_t k) {
       Host& host = Host::instance();
       gExhaustionsAtArm = host.exhaustions();
       host.faults().allocationBudget = host.heldBytes() + 1 + (k - 1) * kMemoryStep;
     },
     [] { return Host::instance().exhaustions() == gExhaustionsAtArm; }, true},
};

// More calls of one kind than any procedure makes with these arguments.
constexpr std::uint32_t kMostCalls = 2000;

void disarm() {
  Host::instance().faults() = FaultPlan{};
  Host::instance().setMovingHandles(false);
  gHeap.set(0);
}

class Sweeper {
 public:
  Sweeper(Subject& subject, const ProcedureInfo& procedure, Figures& figures)
      : subject_(subject), procedure_(procedure), runs_(figures.runs[procedure.name]) {}

  void sweep() {
    fresh();
    // The ordinary result is taken from the state every run starts from.
    EXPECT_EQ("", subject_.stateProblem()) << "before the sweep of " << procedure_.name;
    const CallOutcome ordinary = call(subject_.arguments(procedure_));
    baseline_ = vessory::describeResult(ordinary);
    EXPECT_CLEAN(ordinary);
    EXPECT_TRUE(ordinary.ok()) << "the ordinary call must succeed: " << baseline_;
    vessory::disposeResult(ordinary);
    afterRun();
    for (const FaultKind& fault : kFaults) {
      for (std::uint32_t k = 1; k <= kMostCalls; ++k) {
        if (!faultRun(fault, k)) break;
        ASSERT_LT(k, kMostCalls) << fault.name << ": the call never stops reaching the fault";
      }
    }
    modeRun("no database root", [] { Host::instance().faults().noCurrentRoot = true; });
    modeRun(
        "getListItem answers 0", [] { Host::instance().faults().getListItemAnswersZero = true; },
        /*mustBeOrdinary=*/true);
    modeRun(
        "moving handles", [] { Host::instance().setMovingHandles(true); },
        /*mustBeOrdinary=*/true);
    // A host whose services without a result to rely on leave 0 in EAX:
    // a library that reads one of those answers takes the call for failed.
    modeRun(
        "resultless services answer 0",
        [] { Host::instance().faults().resultlessServicesAnswerZero = true; },
        /*mustBeOrdinary=*/true);
    for (std::size_t i = 1; i < procedure_.letters.size(); ++i) {
      const char letter = procedure_.letters[i];
      for (const BadInput& bad : letter == 'L' ? badLists() : badTexts()) badRun(i - 1, bad);
    }
  }

 private:
  // The host as the run starts: reset, then the subject's cells.
  void fresh() {
    Host::instance().reset();
    subject_.prepare();
  }

  CallOutcome call(const std::vector<Argument>& args) {
    return subject_.library().call(procedure_.name, args);
  }

  // One call with the k-th call of a kind failing. False when the call
  // never reached the k-th (every k has been tried then).
  bool faultRun(const FaultKind& fault, std::uint32_t k) {
    SCOPED_TRACE(procedure_.name + ", " + fault.name + " failing at call " + std::to_string(k));
    fresh();
    const std::vector<Argument> args = subject_.arguments(procedure_);
    fault.arm(k);
    const CallOutcome outcome = call(args);
    const bool reached = !fault.armed();
    disarm();
    check(outcome, false, fault.exhausts);
    afterRun();
    if (reached) ++runs_[fault.name];
    return reached;
  }

  template <class Arm>
  void modeRun(const std::string& what, Arm arm, bool mustBeOrdinary = false) {
    SCOPED_TRACE(procedure_.name + ", " + what);
    fresh();
    const std::vector<Argument> args = subject_.arguments(procedure_);
    arm();
    const CallOutcome outcome = call(args);
    disarm();
    if (mustBeOrdinary) {
      EXPECT_EQ(baseline_, vessory::describeResult(outcome));
    }
    check(outcome, false);
    afterRun();
    ++runs_[what];
  }

  void badRun(std::size_t parameter, const BadInput& bad) {
    SCOPED_TRACE(procedure_.name + ", parameter " + std::to_string(parameter) + ": " + bad.what);
    fresh();
    std::vector<Argument> args = subject_.arguments(procedure_);
    args[parameter] = bad.make();
    const CallOutcome outcome = call(args);
    check(outcome, true);
    afterRun();
    ++runs_["bad input"];
  }

  // What every run must give: nothing wrong in the host's books; true only
  // with a live result of the right size that is the whole result; false
  // only with an errorText.
  void check(const CallOutcome& outcome, bool badInput, bool exhausted = false) {
    if (exhausted) {
      // The host's report of its exhaustion, and nothing else.
      for (const std::string& p : outcome.problems)
        EXPECT_NE(std::string::npos, p.find("the host ran out of memory")) << p;
    } else {
      EXPECT_CLEAN(outcome);
    }
    if (outcome.ok()) {
      if (outcome.resultLetter == 'S' || outcome.resultLetter == 'L') {
        Host& host = Host::instance();
        EXPECT_TRUE(host.isHandle(outcome.resultValue)) << "true with no live result";
      }
      if (!badInput) {
        const std::string described = vessory::describeResult(outcome);
        EXPECT_TRUE(described == baseline_ || subject_.isFailureAnswer(described))
            << "true with a result that is neither the whole result nor a failure text: "
            << described.substr(0, 300) << "\n  the ordinary result: " << baseline_.substr(0, 300);
      }
    } else {
      EXPECT_FALSE(outcome.errorText.empty()) << "false without an errorText";
    }
    vessory::disposeResult(outcome);
  }

  // The library's state is sound and the next ordinary call is right.
  void afterRun() {
    EXPECT_EQ("", subject_.stateProblem()) << "after the run";
    const CallOutcome next = call(subject_.arguments(procedure_));
    EXPECT_CLEAN(next);
    EXPECT_EQ(baseline_, vessory::describeResult(next)) << "the next ordinary call";
    vessory::disposeResult(next);
    EXPECT_EQ("", subject_.stateProblem()) << "after the next ordinary call";
    EXPECT_TRUE(Host::instance().takeProblems().empty());
  }

  Subject& subject_;
  const ProcedureInfo& procedure_;
  std::map<std::string, int>& runs_;
  std::string baseline_;
};

}  // namespace

std::vector<Argument> Subject::arguments(const ProcedureInfo& procedure) {
  std::vector<Argument> args;
  for (std::size_t i = 1; i < procedure.letters.size(); ++i)
    args.push_back(procedure.letters[i] == 'L'
                       ? Argument::List(vessory::textList({"one", "two"}).contents)
                       : Argument::Text("sweep"));
  return args;
}

bool Subject::isFailureAnswer(const std::string&) const { return false; }

std::vector<BadInput> badTexts() {
  return {
      {"empty", [] { return Argument::Text(""); }},
      {"over-long (300 characters)", [] { return Argument::Text(std::string(300, 'o')); }},
      {"NUL inside", [] { return Argument::Text(std::string("ab\0cd", 5)); }},
      {"1 MB", [] { return Argument::Text(std::string(1 << 20, 'm')); }},
  };
}

std::vector<BadInput> badLists() {
  Host& host = Host::instance();
  return {
      {"empty list", [&host] { return Argument::List(host.list({}).contents); }},
      {"wrong item types",
       [&host] {
         return Argument::List(host.list({host.longValue(7), host.data("????", "ab"),
                                          host.list({host.text("inner")})})
                                   .contents);
       }},
      {"a 1 MB item",
       [&host] {
         return Argument::List(host.list({host.text(std::string(1 << 20, 'm'))}).contents);
       }},
  };
}

Figures sweepLibrary(Subject& subject) {
  Figures figures;
  vessory::Library& library = subject.library();
  EXPECT_TRUE(library.loaded());
  HeapHooks hooks(library.module());
  EXPECT_TRUE(hooks.installed()) << "the library imports malloc from msvcrt.dll";
  EXPECT_FALSE(library.procedures().empty()) << "no procedures in the descriptor";
  for (const ProcedureInfo& procedure : library.procedures()) {
    Sweeper(subject, procedure, figures).sweep();
    if (::testing::Test::HasFatalFailure()) break;
  }
  disarm();
  Host::instance().reset();
  return figures;
}

std::string Figures::table() const {
  std::ostringstream out;
  for (const auto& [procedure, kinds] : runs) {
    int total = 0;
    std::ostringstream detail;
    for (const auto& [kind, n] : kinds) {
      total += n;
      detail << "  " << kind << " " << n;
    }
    out << procedure << ": " << total << " runs;" << detail.str() << "\n";
  }
  return out.str();
}

}  // namespace sweep

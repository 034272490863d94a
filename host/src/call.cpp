// One procedure call and every check around it: the arguments in guarded
// buffers of the host's, the call block between guards, the call frame that
// attributes what services make to the call, and the checks at its end
// (result, leaks, locks, guards, parameters, the call block).
#include <windows.h>

#include <cstring>
#include <memory>

#include "books.h"

extern "C" std::uint32_t vessory_call_thunk(void* fn, void* block, const void* services,
                                            std::uint32_t* argumentBytesRemoved);

namespace vessory {

namespace detail {
ThreadSlot<Frame> tFrame;
}  // namespace detail

using namespace detail;

namespace {

constexpr std::uint32_t kReservedMark = 0x56455353;  // "VESS"

// The call block with guard bytes on both sides, so writing past errorText
// is caught.
struct GuardedBlock {
  std::uint8_t before[kGuardBytes];
  ProcCallBlock block;
  std::uint8_t after[kGuardBytes];
};

// A text parameter in a buffer of the host's: guard, bytes, guard. An empty
// parameter points at the trailing guard, which must not be read or written.
struct ParamCopy {
  int index = 0;
  std::string bytes;
  std::vector<std::uint8_t> buffer;
  std::uint8_t* data() { return buffer.data() + kGuardBytes; }
};

std::string errorTextOf(const ProcCallBlock& block, std::vector<std::string>& problems) {
  const void* nul = std::memchr(block.errorText, 0, sizeof block.errorText);
  if (!nul) {
    problems.push_back("errorText is not NUL-terminated within its " +
                       std::to_string(sizeof block.errorText) + " bytes");
    return std::string(block.errorText, sizeof block.errorText);
  }
  return std::string(block.errorText);
}

// What the end-of-call checks need to know about the call.
struct FrameEnd {
  bool returnedTrue = false;
  char resultLetter = 0;  // 'S', 'L', 'I', or 0 when the procedure is not in PROCINFO
  std::uint32_t resultValue = 0;
  std::uint32_t resultLength = 0;
  std::vector<ValueHandle> listParameters;  // must still be alive afterwards
};

// Makes a frame current on this thread.
void beginFrame(Frame& frame) {
  HostState& s = state();
  frame.id = s.nextFrame++;
  frame.outer = tFrame;
  tFrame = &frame;
}

// The handle the call's result is (0: none), with the problems of a bad
// one; *letter becomes the result kind settled on ('S', 'L', 'I' or 0).
ValueHandle settleResult(HostState& s, const Frame& frame, const FrameEnd& end, char* letter) {
  *letter = end.resultLetter;
  if (!end.returnedTrue) return 0;
  if (*letter == 0) {
    // Not in PROCINFO: a live handle the call made is taken as the result.
    Block* b = s.find(end.resultValue);
    if (!b || b->owner != frame.id) return 0;
    *letter = b->isList ? 'L' : 'S';
    return end.resultValue;
  }
  if (*letter != 'S' && *letter != 'L') return 0;
  const ValueHandle result = end.resultValue;
  if (!s.checks) return result;
  const std::string named = "result #" + std::to_string(result);
  Block* b = s.find(result);
  if (!b) {
    s.problem(named + " is not a live handle");
    return 0;
  }
  if ((*letter == 'L') != b->isList) {
    s.problem(named + " is " + (b->isList ? "a list" : "a handle of bytes") +
              ", but the result letter is " + *letter);
    return result;
  }
  const std::uint32_t size = b->isList ? b->listSize() : b->size;
  if (end.resultLength != size)
    s.problem("resultLength is " + std::to_string(end.resultLength) + " but " + named + " has " +
              std::to_string(size) + " bytes");
  if (b->owner != frame.id && b->owner != 0)
    s.problem(named + " was made by another call");
  else if (b->owner == 0)
    s.problem(named + " is not a handle the procedure made");
  if (b->contained) s.problem(named + " belongs to a list or database cell");
  return result;
}

// Guards and locks of everything the call made, and of the result (a lean
// host made no guards and tracked no locks).
void checkGuardsAndLocks(HostState& s, Frame& frame) {
  for (ValueHandle h : frame.made) {
    Block* b = s.checks ? s.find(h) : nullptr;
    if (!b) continue;
    s.checkGuards(*b, "the end of the call");
  }
  for (ValueHandle id : frame.locked) {
    Block* b = s.find(id);
    if (b && b->locks > 0 && b->lockFrame == frame.id) {
      s.problem("handle #" + std::to_string(id) + " (" + std::to_string(b->size) + " bytes, from " +
                b->originText() + ") left locked (" + std::to_string(b->locks) +
                " locks) at the end of the call");
      b->lockFrame = 0;
    }
  }
}

// Call-scoped copies go; everything else the call made and did not give
// back (the result aside) is a leak (left alive, now owned by nobody).
void freeCopiesAndReportLeaks(HostState& s, Frame& frame, ValueHandle result) {
  for (ValueHandle h : frame.made) {
    Block* b = s.find(h);
    if (!b || b->owner != frame.id || h == result) continue;
    if (b->callScoped) {
      if (b->locks > 0) b->locks = 0;
      s.freeBlock(h, "the end of the call");
      continue;
    }
    if (!s.checks) continue;
    if (b->isList)
      s.problem("leaked handle #" + std::to_string(h) + " (" + (b->record ? "record" : "list") +
                " of " + std::to_string(b->itemCount()) + " items, from " + b->originText() + ")");
    else
      s.problem("leaked handle #" + std::to_string(h) + " (" + std::to_string(b->size) +
                " bytes, from " + b->originText() + ")");
    b->owner = 0;
  }
}

// Leaves the frame: frees the call-scoped copies, reports leaks, locked
// handles, guard damage and a bad result, and hands the result to the
// caller. Returns the frame's problems followed by those of the checks, and
// fills *letter with the result kind it settled on ('S', 'L', 'I' or 0).
std::vector<std::string> endFrame(Frame& frame, const FrameEnd& end, char* letterOut) {
  HostState& s = state();
  // The frame stops being current however this ends (a report that cannot
  // be made for want of memory throws out of here).
  struct Leave {
    Frame& f;
    ~Leave() { tFrame = f.outer; }
  } leave{frame};
  Lock lock(s.mu);
  // tFrame is still this frame, so what the checks find lands in it.
  char letter = 0;
  const ValueHandle result = settleResult(s, frame, end, &letter);
  if (letterOut) *letterOut = letter;
  checkGuardsAndLocks(s, frame);
  // The result passes to the caller.
  if (result) {
    Block* b = s.find(result);
    if (b && !b->contained) {
      b->owner = 0;
      b->callScoped = false;
    }
  }
  freeCopiesAndReportLeaks(s, frame, result);
  for (ValueHandle h : end.listParameters)
    if (!s.find(h))
      s.problem("list parameter #" + std::to_string(h) + " was disposed by the procedure");
  if (frame.exhaustions)
    s.problem("the host ran out of memory: " + std::to_string(frame.exhaustions) +
              " allocations refused, the first in " + frame.firstExhausted);
  return std::move(frame.problems);
}

bool checksOn() {
  HostState& s = state();
  Lock lock(s.mu);
  return s.checks;
}

}  // namespace

std::uint32_t callProcedure(void* fn, ProcCallBlock* block, const HostServices* services,
                            std::uint32_t* argumentBytesRemoved) {
  std::uint32_t removed = 0;
  const std::uint32_t eax = vessory_call_thunk(fn, block, services, &removed);
  if (argumentBytesRemoved) *argumentBytesRemoved = removed;
  return eax;
}

namespace {

const ProcedureInfo* findProcedure(const std::vector<ProcedureInfo>& procs,
                                   const std::string& name) {
  for (const auto& p : procs)
    if (p.name == name) return &p;
  return nullptr;
}

CallOutcome runCall(HMODULE module, const std::vector<ProcedureInfo>& procs,
                    const std::string& name, ProcCallBlock& block,
                    const std::vector<ValueHandle>& listParameters,
                    std::vector<std::string> problemsBefore) {
  CallOutcome out;
  out.problems = std::move(problemsBefore);
  void* fn = module ? reinterpret_cast<void*>(GetProcAddress(module, name.c_str())) : nullptr;
  if (!fn) {
    out.problems.push_back(module ? "the library exports no procedure \"" + name + "\""
                                  : "the library is not loaded");
    return out;
  }
  const ProcedureInfo* info = findProcedure(procs, name);
  Frame frame;
  beginFrame(frame);
  out.returned = callProcedure(fn, &block, Host::instance().services(), &out.argumentBytesRemoved);
  FrameEnd end;
  end.returnedTrue = (out.returned & 0xFF) != 0;
  end.resultLetter = info && !info->letters.empty() ? info->letters[0] : 0;
  end.resultValue = block.resultValue;
  end.resultLength = block.resultLength;
  end.listParameters = listParameters;
  char letter = 0;
  out.exhaustions = frame.exhaustions;
  for (auto& p : endFrame(frame, end, &letter)) out.problems.push_back(std::move(p));
  out.resultLetter = letter;
  out.resultValue = block.resultValue;
  out.resultLength = block.resultLength;
  out.errorText = errorTextOf(block, out.problems);
  return out;
}

}  // namespace

const ProcedureInfo* Library::procedure(const std::string& name) const {
  return findProcedure(procedures_, name);
}

CallOutcome Library::call(const std::string& name, const std::vector<Argument>& args) const {
  std::vector<std::string> early;
  if (args.size() > kParamSlots) {
    CallOutcome out;
    out.problems.push_back("a procedure takes at most 16 parameters, not " +
                           std::to_string(args.size()));
    return out;
  }
  if (const ProcedureInfo* info = findProcedure(procedures_, name)) {
    const std::size_t want = info->letters.size() - 1;
    if (want != args.size())
      early.push_back("\"" + name + "\" takes " + std::to_string(want) +
                      " parameters by PROCINFO (" + info->letters + "), called with " +
                      std::to_string(args.size()));
  }
  auto guarded = std::make_unique<GuardedBlock>();
  std::memset(guarded.get(), 0, sizeof(GuardedBlock));
  std::memset(guarded->before, kGuardFill, kGuardBytes);
  std::memset(guarded->after, kGuardFill, kGuardBytes);
  ProcCallBlock& block = guarded->block;
  block.reserved = kReservedMark;

  // A lean host trusts the procedure with its parameters: it hands over the
  // caller's own bytes, without guarded copies to check afterwards.
  const bool checked = checksOn();
  std::vector<ParamCopy> copies;
  copies.reserve(checked ? args.size() : 0);
  std::vector<ValueHandle> lists;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Argument& a = args[i];
    if (a.kind == Argument::Kind::list) {
      block.paramData[i] = a.list;
      block.paramLength[i] = 0;
      lists.push_back(a.list);
      continue;
    }
    if (!checked) {
      block.paramData[i] =
          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(a.bytes.data()));
      block.paramLength[i] = static_cast<std::uint32_t>(a.bytes.size());
      continue;
    }
    ParamCopy c;
    c.index = static_cast<int>(i);
    c.bytes = a.bytes;
    c.buffer.assign(2 * kGuardBytes + a.bytes.size(), kGuardFill);
    if (!a.bytes.empty()) std::memcpy(c.data(), a.bytes.data(), a.bytes.size());
    copies.push_back(std::move(c));
    ParamCopy& placed = copies.back();
    block.paramData[i] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(placed.data()));
    block.paramLength[i] = static_cast<std::uint32_t>(a.bytes.size());
  }

  CallOutcome out = runCall(module_.get(), procedures_, name, block, lists, std::move(early));
  if (!checked) return out;

  for (auto& c : copies) {
    const std::size_t n = c.bytes.size();
    if (n && std::memcmp(c.data(), c.bytes.data(), n) != 0)
      out.problems.push_back("the bytes of text parameter " + std::to_string(c.index) +
                             " were changed by the procedure");
    if (!guardIntact(c.buffer.data()) || !guardIntact(c.data() + n))
      out.problems.push_back("bytes written outside text parameter " + std::to_string(c.index) +
                             " (" + std::to_string(n) + " bytes)");
  }
  if (!guardIntact(guarded->before) || !guardIntact(guarded->after))
    out.problems.push_back("bytes written outside the call block");
  if (block.reserved != kReservedMark)
    out.problems.push_back("the call block's reserved word was changed");
  return out;
}

CallOutcome Library::callWithBlock(const std::string& name, ProcCallBlock& block) const {
  std::vector<ValueHandle> lists;
  if (const ProcedureInfo* info = findProcedure(procedures_, name)) {
    for (std::size_t i = 1; i < info->letters.size() && i <= kParamSlots; ++i)
      if (info->letters[i] == 'L') lists.push_back(block.paramData[i - 1]);
  }
  return runCall(module_.get(), procedures_, name, block, lists, {});
}

std::string CallOutcome::problemText() const {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

}  // namespace vessory

// The loader: LoadLibraryA, the PROCINFO resource, the export directory, and
// one procedure call with the host's checks around it.
#include <windows.h>

#include <cstring>
#include <memory>

#include "host_internal.h"
#include "vessory/host.h"

extern "C" std::uint32_t vessory_call_thunk(void* fn, void* block, const void* services,
                                            std::uint32_t* argumentBytesRemoved);

namespace vessory {

namespace {

constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kGuardFill = 0xFD;
constexpr std::uint32_t kReservedMark = 0x56455353;  // "VESS"

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The call block with guard bytes on both sides, so writing past errorText
// is caught.
struct GuardedBlock {
  std::uint8_t before[kGuard];
  ProcCallBlock block;
  std::uint8_t after[kGuard];
};

// A text parameter in a buffer of the host's: guard, bytes, guard. An empty
// parameter points at the trailing guard, which must not be read or written.
struct ParamCopy {
  int index = 0;
  std::string bytes;
  std::vector<std::uint8_t> buffer;
  std::uint8_t* data() { return buffer.data() + kGuard; }
};

bool guardIntact(const std::uint8_t* p) {
  for (std::size_t i = 0; i < kGuard; ++i)
    if (p[i] != kGuardFill) return false;
  return true;
}

std::string errorTextOf(const ProcCallBlock& block, std::vector<std::string>& problems) {
  const void* nul = std::memchr(block.errorText, 0, sizeof block.errorText);
  if (!nul) {
    problems.push_back("errorText is not NUL-terminated within its " +
                       std::to_string(sizeof block.errorText) + " bytes");
    return std::string(block.errorText, sizeof block.errorText);
  }
  return std::string(block.errorText);
}

}  // namespace

std::vector<ProcedureInfo> parseProcinfo(const std::vector<std::uint8_t>& bytes) {
  std::vector<ProcedureInfo> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    std::string line(reinterpret_cast<const char*>(bytes.data()) + i, end - i);
    i = end + 1;
    if (line.empty()) break;  // the empty line ends the resource
    if (line[0] == ';') continue;
    std::size_t p = 0;
    while (p < line.size() && isSpace(line[p])) ++p;
    ProcedureInfo info;
    while (p < line.size() && !isSpace(line[p]) && line[p] != ';') info.letters += line[p++];
    while (p < line.size() && isSpace(line[p])) ++p;
    while (p < line.size() && !isSpace(line[p]) && line[p] != ';') info.name += line[p++];
    while (p < line.size() && isSpace(line[p])) ++p;
    if (p < line.size() && line[p] == ';') {
      info.caption = line.substr(p + 1);
      while (!info.caption.empty() && isSpace(info.caption.front())) info.caption.erase(0, 1);
      while (!info.caption.empty() && isSpace(info.caption.back())) info.caption.pop_back();
    }
    if (info.letters.empty() || info.name.empty()) continue;
    out.push_back(std::move(info));
  }
  return out;
}

std::uint32_t callProcedure(void* fn, ProcCallBlock* block, const HostServices* services,
                            std::uint32_t* argumentBytesRemoved) {
  std::uint32_t removed = 0;
  const std::uint32_t eax = vessory_call_thunk(fn, block, services, &removed);
  if (argumentBytesRemoved) *argumentBytesRemoved = removed;
  return eax;
}

Library::Library(const std::string& path) {
  module_ = LoadLibraryA(path.c_str());
  if (!module_) return;
  HRSRC res = FindResourceExA(module_, reinterpret_cast<LPCSTR>(RT_RCDATA), "PROCINFO",
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!res) return;
  HGLOBAL g = LoadResource(module_, res);
  const DWORD size = SizeofResource(module_, res);
  const void* p = g ? LockResource(g) : nullptr;
  if (!p) return;
  const auto* b = static_cast<const std::uint8_t*>(p);
  procinfo_.assign(b, b + size);
  procedures_ = parseProcinfo(procinfo_);
}

Library::~Library() {
  if (module_) FreeLibrary(module_);
}

std::vector<std::string> Library::exportedNames() const {
  std::vector<std::string> names;
  if (!module_) return names;
  const auto* base = reinterpret_cast<const std::uint8_t*>(module_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return names;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!dir.VirtualAddress || !dir.Size) return names;
  const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  return names;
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
  detail::Frame frame;
  detail::beginFrame(frame);
  out.returned = callProcedure(fn, &block, Host::instance().services(), &out.argumentBytesRemoved);
  detail::FrameEnd end;
  end.returnedTrue = (out.returned & 0xFF) != 0;
  end.resultLetter = info && !info->letters.empty() ? info->letters[0] : 0;
  end.resultValue = block.resultValue;
  end.resultLength = block.resultLength;
  end.listParameters = listParameters;
  char letter = 0;
  for (auto& p : detail::endFrame(frame, end, &letter)) out.problems.push_back(std::move(p));
  out.resultLetter = letter;
  out.resultValue = block.resultValue;
  out.resultLength = block.resultLength;
  out.errorText = errorTextOf(block, out.problems);
  return out;
}

}  // namespace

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
  std::memset(guarded->before, kGuardFill, kGuard);
  std::memset(guarded->after, kGuardFill, kGuard);
  ProcCallBlock& block = guarded->block;
  block.reserved = kReservedMark;

  std::vector<ParamCopy> copies;
  copies.reserve(args.size());
  std::vector<ValueHandle> lists;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Argument& a = args[i];
    if (a.kind == Argument::Kind::list) {
      block.paramData[i] = a.list;
      block.paramLength[i] = 0;
      lists.push_back(a.list);
      continue;
    }
    ParamCopy c;
    c.index = static_cast<int>(i);
    c.bytes = a.bytes;
    c.buffer.assign(2 * kGuard + a.bytes.size(), kGuardFill);
    if (!a.bytes.empty()) std::memcpy(c.data(), a.bytes.data(), a.bytes.size());
    copies.push_back(std::move(c));
    ParamCopy& placed = copies.back();
    block.paramData[i] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(placed.data()));
    block.paramLength[i] = static_cast<std::uint32_t>(a.bytes.size());
  }

  CallOutcome out = runCall(module_, procedures_, name, block, lists, std::move(early));
  if (!detail::checksOn()) return out;  // a lean host trusts the procedure with its parameters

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
  return runCall(module_, procedures_, name, block, lists, {});
}

}  // namespace vessory

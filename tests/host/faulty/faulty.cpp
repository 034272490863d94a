// A procedure library with one deliberate fault per procedure (and a few
// clean ones), for the stand-in host's own tests. Most procedures use the
// Windows API convention; cleanCdecl and cdeclInteger the C convention.
#include <cstdio>
#include <cstring>
#include <string>

#include "extension/routines.h"

using namespace extension;

// Both macros give a procedure the same two pointer arguments, and they differ in who removes them
// from the stack. Under __stdcall the procedure removes its own 8 bytes, while under __cdecl it
// removes none and leaves that to the caller. The procedures work through the host's function
// table and leave their result in the call block. The uint32_t return type covers the whole of
// EAX.
#define PROC extern "C" __declspec(dllexport) std::uint32_t __stdcall
#define PROC_CDECL extern "C" __declspec(dllexport) std::uint32_t __cdecl

namespace {

// Starts from an empty handle and appends the bytes by explicit size, so a NUL inside text does
// not end the copy. The handle becomes the call's result, so it must not be disposed here.
HostBool returnText(ProcCallBlock* block, const HostServices* host, const std::string& text) {
  ValueHandle h = host->newHandle(0);
  if (!h) return reportFailure(block, "no memory");
  pushbytesonhandle(host, text.data(), text.size(), h);
  returnhandle(block, host, h);
  return 1;
}

// Reads the block by byte offset, so it does not depend on how ProcCallBlock is declared.
// Parameter 0 has its pointer at 4 and its length at 68; parameter 15 has them at 64 and 128. The
// index is not checked and must be 0 to 15. A zero length gives an empty string without using the
// pointer.
std::string rawParam(const ProcCallBlock* block, int i) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(block);
  std::uint32_t data, length;
  std::memcpy(&data, base + 4 + 4 * i, 4);
  std::memcpy(&length, base + 68 + 4 * i, 4);
  if (!length) return {};
  return std::string(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(data)), length);
}

}  // namespace

PROC cleanText(ProcCallBlock* block, const HostServices* host) {
  ParamText p(block, 0);
  return returnText(block, host, std::string("clean:") + p.c_str());
}

PROC_CDECL cleanCdecl(ProcCallBlock* block, const HostServices* host) {
  ParamText p(block, 0);
  return returnText(block, host, std::string("cdecl:") + p.c_str());
}

PROC_CDECL cdeclInteger(ProcCallBlock* block, const HostServices*) {
  returnInteger(block, 1, 1);
  return 0x12345601;  // only the low byte counts; the host keeps all of EAX
}

PROC stdcallInteger(ProcCallBlock* block, const HostServices*) {
  returnInteger(block, 7, 4);
  return 1;
}

// Reads the 16 parameters at their raw offsets (4 + 4i and 68 + 4i) and
// joins them with "|".
PROC sixteen(ProcCallBlock* block, const HostServices* host) {
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // The bar goes in front of every parameter but the first, so there are 15 bars even when
    // parameters are empty, and each position stays recognizable.
    if (i) out += "|";
    out += rawParam(block, i);
  }
  return returnText(block, host, out);
}

// The parameter's bytes exactly as they arrived (NULs included).
PROC echoBytes(ProcCallBlock* block, const HostServices* host) {
  return returnText(block, host, rawParam(block, 0));
}

// "<paramLength>:<strlen of ParamText>".
PROC paramLengths(ProcCallBlock* block, const HostServices* host) {
  // The two numbers part ways when the parameter holds a NUL: for the five bytes "ab", NUL, "cd"
  // the answer is "5:2".
  ParamText p(block, 0);
  return returnText(block, host,
                    std::to_string(p.rawLength()) + ":" + std::to_string(std::strlen(p.c_str())));
}

// A list of the items of list parameter 1, each copied with addListItem
// (the copy from getListItem is disposed afterwards, which the host allows).
PROC copyItems(ProcCallBlock* block, const HostServices* host) {
  RootRef root = host->getCurrentRoot();
  HostValue in = getlistparameter(block, 1);
  HostValue out;
  host->newList(root, &out, 0);
  std::uint32_t n = 0;
  host->getListSize(root, &in, &n);
  // List items are numbered from 1, so the loop includes n itself. Since n starts at 0, a size
  // call that leaves it alone yields an empty list.
  for (std::uint32_t i = 1; i <= n; ++i) {
    HostValue item;
    host->getListItem(root, &in, i, nullptr, &item);
    host->addListItem(root, &out, nullptr, &item);
    host->disposeValue(root, &item);
  }
  returnhandle(block, host, out.contents);
  return 1;
}

namespace {
// Joins the items of list parameter 0 with "/", so "a", "b", "c" give "a/b/c". The text is the
// same for both values of dispose; the flag decides only whether each fetched item is given back
// or left with the host.
HostBool joinItems(ProcCallBlock* block, const HostServices* host, bool dispose) {
  RootRef root = host->getCurrentRoot();
  HostValue in = getlistparameter(block, 0);
  std::uint32_t n = 0;
  host->getListSize(root, &in, &n);
  std::string out;
  for (std::uint32_t i = 1; i <= n; ++i) {
    HostValue item;
    host->getListItem(root, &in, i, nullptr, &item);
    // The conversion works on item in place, so its size and bytes have to be read after it.
    host->coerceValue(&item, kTypeText);
    std::uint32_t size = host->getHandleSize(item.contents);
    char* p = host->lockHandle(item.contents);
    if (i > 1) out += "/";
    // The bytes are appended by size, without relying on a terminating NUL, and before the unlock,
    // while p may still be used.
    out.append(p, size);
    host->unlockHandle(item.contents);
    if (dispose) host->disposeValue(root, &item);
  }
  return returnText(block, host, out);
}
}  // namespace

PROC joinItemsKeep(ProcCallBlock* block, const HostServices* host) {
  return joinItems(block, host, false);
}

PROC joinItemsDispose(ProcCallBlock* block, const HostServices* host) {
  return joinItems(block, host, true);
}

// [{name: "a", n: 1}, {name: "b", n: 2}]
PROC makeRecords(ProcCallBlock* block, const HostServices* host) {
  RootRef root = host->getCurrentRoot();
  HostValue list;
  host->newList(root, &list, 0);
  const char* names[] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    HostValue rec;
    host->newList(root, &rec, 1);
    ValueHandle t = host->newHandle(0);
    pushstringonhandle(host, names[i], t);
    HostValue text{kTypeText, t};
    HostString nameKey = makeHostString("name");
    host->addListItem(root, &rec, &nameKey, &text);
    // The text handle, and further down the finished record, are disposed right after being added,
    // which relies on addListItem keeping its own copy. The number needs no such step, as its
    // value sits directly in contents.
    host->disposeHandle(t);
    HostValue num{kTypeLong, static_cast<std::uint32_t>(i + 1)};
    HostString nKey = makeHostString("n");
    host->addListItem(root, &rec, &nKey, &num);
    host->addListItem(root, &list, nullptr, &rec);
    host->disposeValue(root, &rec);
  }
  returnhandle(block, host, list.contents);
  return 1;
}

PROC failWithText(ProcCallBlock* block, const HostServices*) {
  return reportFailure(block, "Error allocating topicStr buffer");
}

PROC errorNoNul(ProcCallBlock* block, const HostServices*) {
  // Fills the array to its last byte, leaving no terminator, so whoever reads the message must
  // stop at the array's size.
  std::memset(block->errorText, 'x', sizeof block->errorText);
  return 0;
}

PROC leakHandle(ProcCallBlock* block, const HostServices* host) {
  // The returned handle is dropped on purpose, so nothing here can release it. The text result is
  // an ordinary one.
  host->newHandle(10);
  return returnText(block, host, "leaky");
}

PROC leakList(ProcCallBlock* block, const HostServices* host) {
  HostValue list;
  host->newList(host->getCurrentRoot(), &list, 0);
  return returnText(block, host, "leaky");
}

PROC writePast(ProcCallBlock* block, const HostServices* host) {
  ValueHandle h = host->newHandle(4);
  char* p = host->lockHandle(h);
  std::memcpy(p, "12345", 5);  // one byte too many
  host->unlockHandle(h);
  returnhandle(block, host, h);
  return 1;
}

PROC writeBefore(ProcCallBlock* block, const HostServices* host) {
  ValueHandle h = host->newHandle(4);
  char* p = host->lockHandle(h);
  // Touches the byte just ahead of the block. Unlike in writePast, the handle is disposed before
  // the return and is not the result.
  p[-1] = 'x';
  host->unlockHandle(h);
  host->disposeHandle(h);
  return returnText(block, host, "");
}

PROC callTrap(ProcCallBlock* block, const HostServices* host) {
  host->slot9();
  return returnText(block, host, "trapped");
}

PROC writeParam(ProcCallBlock* block, const HostServices* host) {
  char* p = reinterpret_cast<char*>(static_cast<std::uintptr_t>(block->paramData[0]));
  // An empty parameter has no first byte to overwrite. Otherwise the write goes through the
  // block's own pointer, not into a copy.
  if (block->paramLength[0]) p[0] = '!';
  return returnText(block, host, "wrote");
}

PROC leaveLocked(ProcCallBlock* block, const HostServices* host) {
  ValueHandle h = host->newHandle(0);
  pushstringonhandle(host, "locked", h);
  host->lockHandle(h);
  returnhandle(block, host, h);
  return 1;
}

PROC forgetEvalResult(ProcCallBlock* block, const HostServices* host) {
  const char script[] = "sys.systemTask()";
  HostValue v;
  // The size leaves out the literal's terminating NUL, so 16 characters are passed. The value in v
  // is deliberately left undisposed; disposeEvalResult is the counterpart.
  host->evaluateScript(script, sizeof script - 1, &v);
  return returnText(block, host, "forgot");
}

PROC disposeEvalResult(ProcCallBlock* block, const HostServices* host) {
  const char script[] = "sys.systemTask()";
  HostValue v;
  if (host->evaluateScript(script, sizeof script - 1, &v))
    host->disposeValue(host->getCurrentRoot(), &v);
  return returnText(block, host, "disposed");
}

PROC badResultLength(ProcCallBlock* block, const HostServices* host) {
  returnText(block, host, "four");
  // Has to follow returnText, so that the 3 is what remains in the block beside a four-character
  // text.
  block->resultLength = 3;
  return 1;
}

PROC staleHandle(ProcCallBlock* block, const HostServices* host) {
  ValueHandle h = host->newHandle(1);
  host->disposeHandle(h);
  host->getHandleSize(h);
  return returnText(block, host, "stale");
}

PROC lockList(ProcCallBlock* block, const HostServices* host) {
  HostValue list;
  host->newList(host->getCurrentRoot(), &list, 0);
  // Here the lock is asked for on a list's contents, where the other procedures lock handles
  // holding bytes or text.
  host->lockHandle(list.contents);
  host->disposeValue(host->getCurrentRoot(), &list);
  return returnText(block, host, "list");
}

PROC resizeLocked(ProcCallBlock* block, const HostServices* host) {
  ValueHandle h = host->newHandle(1);
  host->lockHandle(h);
  // The resize is tried while the lock is held, and r only selects the answer. The original h is
  // unlocked and disposed either way.
  ValueHandle r = host->setHandleSize(h, 10);
  host->unlockHandle(h);
  host->disposeHandle(h);
  return returnText(block, host, r ? "resized" : "refused");
}

PROC forgetTableValue(ProcCallBlock* block, const HostServices* host) {
  HostString path = makeHostString("test.cell");
  HostValue v;
  host->getTableValue(host->getCurrentRoot(), &path, &v);
  return returnText(block, host, "forgot");
}

// The text of cell "test.cell" (disposed properly).
PROC readTableValue(ProcCallBlock* block, const HostServices* host) {
  RootRef root = host->getCurrentRoot();
  HostString path = makeHostString("test.cell");
  HostValue v;
  // With no cell there is no value in v, so this path returns without disposing anything.
  if (!host->getTableValue(root, &path, &v)) return returnText(block, host, "<missing>");
  host->coerceValue(&v, kTypeText);
  std::string text;
  {
    // The inner block ends the lock's life before disposeValue runs, and text keeps a copy that
    // outlives the handle.
    HandleLock lock(host, v.contents);
    text.assign(lock.bytes(), host->getHandleSize(v.contents));
  }
  host->disposeValue(root, &v);
  return returnText(block, host, text);
}

PROC badRoot(ProcCallBlock* block, const HostServices* host) {
  HostValue list;
  host->newList(12345, &list, 0);
  host->disposeValue(host->getCurrentRoot(), &list);
  return returnText(block, host, "root");
}

// Keeps a pointer across setHandleSize (wrong) and reports whether the
// bytes moved.
PROC growMoving(ProcCallBlock* block, const HostServices* host) {
  ValueHandle h = host->newHandle(4);
  char* before = host->lockHandle(h);
  host->unlockHandle(h);
  host->setHandleSize(h, 8);
  char* after = host->lockHandle(h);
  host->unlockHandle(h);
  host->disposeHandle(h);
  // The old pointer is only compared, not read through. The handle was unlocked before the resize,
  // in contrast to resizeLocked.
  return returnText(block, host, before == after ? "same" : "moved");
}

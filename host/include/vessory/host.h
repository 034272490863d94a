// The stand-in Vessory host: the service table with every slot, relocatable
// handles with leak accounting and guard bytes, lists and records, a table
// database addressed by dotted paths, evaluateScript for the statements the
// libraries send, fault injection, and a loader that reads PROCINFO and calls
// procedures of either calling convention.
//
// It is the test fixture of every procedure library and the engine behind
// the vessory.exe command line. There is one host per process (the service
// table holds plain function pointers); it is safe to call from several
// threads at once, as the real host's script threads do.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/call_block.h"
#include "extension/host_services.h"
#include "owners/kernel.h"

namespace vessory {

// One item of a list or record: records name their items, lists leave the
// name empty.
struct ListEntry {
  std::string name;
  HostValue value;
};

// Faults a test can ask for. Counters are 1-based and count from the moment
// they are set: failNewHandleAt = 3 makes the third newHandle from now fail
// (once). 0 switches a fault off.
struct FaultPlan {
  std::uint32_t failNewHandleAt = 0;
  std::uint32_t failSetHandleSizeAt = 0;
  std::uint32_t failLockHandleAt = 0;     // the k-th lockHandle answers null, locks nothing
  std::uint32_t failGetListItemAt = 0;    // the k-th getListItem gives no item, answers 0
  std::uint32_t failSemaphoreLockAt = 0;  // the k-th semaphores.lock fails at once
  std::uint32_t failSetTableValueAt = 0;  // the k-th setTableValue answers false
  bool failEverySemaphoreLock = false;
  bool failSetTableValue = false;       // setTableValue answers false, stores nothing
  bool getListItemAnswersZero = false;  // getListItem gives the item, then answers 0
  bool noCurrentRoot = false;           // getCurrentRoot answers 0
  // The host's own allocations for values (records, bytes, list bodies,
  // names: Host::heldBytes) may hold at most this many bytes; beyond it
  // every allocation is refused as on a machine whose memory has run out,
  // and noted as exhaustion. 0: no budget.
  std::size_t allocationBudget = 0;
  // The services whose row in the contract gives no result, or one callers
  // ignore (unlockHandle, disposeHandle, countTableItems, getTableItemName,
  // getTableValue, disposeValue, getErrorString, newList, getListSize,
  // getListItem, addListItem, coerceValue), do their work and leave 0 in EAX,
  // as a host may: a caller must tell failures from what they hand back.
  bool resultlessServicesAnswerZero = false;
};

class Host {
 public:
  // The process's host. Construction registers nothing with COM and starts
  // no thread of its own.
  static Host& instance();

  const HostServices* services() const;

  // Frees every value the host holds, empties the database, clears faults,
  // counters and recorded problems. Tests call it between cases.
  void reset();

  // --- values the host owns (made by the test, not counted against a procedure)
  HostValue text(std::string_view bytes);                         // "TEXT"
  HostValue data(std::string_view tag4, std::string_view bytes);  // "data": tag then bytes
  HostValue longValue(std::int32_t n);                            // "long"
  HostValue list(const std::vector<HostValue>& items);            // takes the items over
  HostValue record(const std::vector<ListEntry>& items);          // takes the items over
  void dispose(HostValue value);                                  // frees what the value owns
  void disposeHandle(ValueHandle handle);

  // --- reading values (results of procedures, cells)
  bool isHandle(ValueHandle h) const;  // a live handle (bytes or list)
  bool isList(ValueHandle h) const;    // a live list or record
  bool isRecord(ValueHandle h) const;
  std::string bytesOf(ValueHandle h) const;                // the bytes of a byte handle
  std::vector<ListEntry> itemsOf(ValueHandle list) const;  // borrowed values
  // A one-line picture of a value: "hello" for TEXT, 42 for long,
  // [a, b] for a list, {name: a, n: 1} for a record, data(????,4 bytes).
  std::string describe(const HostValue& v) const;
  // The same of a list's items one at a time (index from 0), so that a long
  // list is shown without a text of its whole size; itemCount is 0 for what
  // is no list.
  std::size_t itemCount(ValueHandle list) const;
  std::string describeItem(ValueHandle list, std::size_t index) const;

  // --- the database: cells addressed by dotted paths ("user.webBrowser.ddeInst").
  // Intermediate tables are made as needed.
  void setCell(std::string_view path, HostValue value);  // takes the value over
  void setLong(std::string_view path, std::int32_t n);
  void setText(std::string_view path, std::string_view bytes);
  std::optional<HostValue> cell(std::string_view path) const;  // borrowed
  void removeCell(std::string_view path);                      // a cell or a whole table
  // The names of a table's items in order (empty when path is no table;
  // "" is the top table).
  std::vector<std::string> tableItems(std::string_view path) const;

  // --- test controls
  FaultPlan& faults();
  // Test mode: every setHandleSize moves the bytes to a new address, so code
  // that keeps a pointer across it is caught.
  void setMovingHandles(bool on);
  std::uint32_t yieldCount() const;  // sys.systemTask() evaluations
  // The script texts evaluated, in order: the latest 4096 of them (a caller
  // waiting for a connection yields millions of times), and how many in all.
  std::vector<std::string> evaluated() const;
  std::uint64_t evaluatedCount() const;
  void clearEvaluated();
  std::size_t liveHandles() const;  // handles alive now, of any owner
  // Checks on (the default, and what reset() restores): guard bytes, poison
  // on free, attribution of what a call makes, leak, lock and result checks,
  // parameter guards. Off is a production-like host for benchmarks: the same
  // services with the same answers (copies, relocation, lists, call-scoped
  // copies freed at the end of a call) without that bookkeeping. Tests never
  // turn it off. Handles made in either mode stay valid in the other.
  void setChecks(bool on);
  bool checks() const;

  // Problems found outside a Library::call (e.g. a service called with a
  // handle that does not exist, memory exhausted). Library::call reports
  // its own.
  std::vector<std::string> takeProblems();

  // Bytes the host holds for values now: records, bytes and guards, list
  // bodies, item names (what FaultPlan::allocationBudget limits).
  std::size_t heldBytes() const;
  // Allocations refused since the process started, in calls and outside
  // them (memory exhausted, or the budget spent); reset() keeps the count.
  std::uint64_t exhaustions() const;

 private:
  Host();
};

// A parameter of a procedure call.
struct Argument {
  enum class Kind { text, list } kind = Kind::text;
  std::string bytes;     // text parameter: the bytes (may hold NULs, may be empty)
  ValueHandle list = 0;  // list parameter: the list's handle (stays the caller's)

  static Argument Text(std::string_view b) { return Argument{Kind::text, std::string(b), 0}; }
  static Argument List(ValueHandle h) { return Argument{Kind::list, {}, h}; }
};

// What one call gave back.
struct CallOutcome {
  std::uint32_t returned = 0;  // the full 32-bit return value
  bool ok() const { return (returned & 0xFF) != 0; }
  std::uint32_t argumentBytesRemoved = 0;  // 0: caller removes (cdecl); 8: procedure (stdcall)
  std::uint32_t resultValue = 0;
  std::uint32_t resultLength = 0;
  std::string errorText;  // errorText up to its NUL (empty when untouched)
  // The kind of result the host took: 'S', 'L' or 'I' from PROCINFO (for a
  // procedure missing from PROCINFO: 'S' or 'L' when it returned a handle it
  // made, else 0). Only meaningful when ok().
  char resultLetter = 0;
  // Everything the host found wrong with the call: handles or values made
  // and neither returned nor disposed, bytes written past a handle or into a
  // parameter, a handle left locked, a service slot that must never be called,
  // a service called with a handle that does not exist. Empty for a clean call.
  std::vector<std::string> problems;
  // Allocations the host refused during the call (memory exhausted, or the
  // budget spent); each call that met any also has a problem that says so.
  std::uint32_t exhaustions = 0;
  std::string problemText() const;  // the problems, one per line
};

// The parsed PROCINFO resource: letters, name and caption of a procedure line.
struct ProcedureInfo {
  std::string letters;  // result letter, then one per parameter
  std::string name;
  std::string caption;  // the text after ";", empty when there is none
};

// A loaded procedure library (LoadLibraryA on construction, FreeLibrary on
// destruction).
class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return static_cast<bool>(module_); }
  HMODULE module() const { return module_.get(); }
  // The raw bytes of the resource RCDATA "PROCINFO", language 0x409 (empty
  // when missing), and the procedures parsed from it in resource order.
  const std::vector<std::uint8_t>& procinfoBytes() const { return procinfo_; }
  const std::vector<ProcedureInfo>& procedures() const { return procedures_; }
  // The descriptor's entry of that name, or nullptr when it lists none.
  const ProcedureInfo* procedure(const std::string& name) const;
  // Exported names of the module, in the export table's order.
  std::vector<std::string> exportedNames() const;

  // Fills a call block with the arguments (text parameters copied into
  // guarded buffers of the host's), calls the named export through a thunk
  // that accepts either convention, and checks the host's books afterwards.
  // The result handle, if any, now belongs to the caller (Host::dispose).
  CallOutcome call(const std::string& name, const std::vector<Argument>& args) const;
  // The same with a block the caller filled itself.
  CallOutcome callWithBlock(const std::string& name, ProcCallBlock& block) const;

 private:
  owners::UniqueLibrary module_;
  std::vector<std::uint8_t> procinfo_;
  std::vector<ProcedureInfo> procedures_;
};

// Parses PROCINFO bytes: NUL-ended lines up to the first empty line; comment
// lines (";") are skipped; a line splits at white space into letters and
// name, and an optional ";caption".
std::vector<ProcedureInfo> parseProcinfo(const std::vector<std::uint8_t>& bytes);

// Calls fn(block, services) and measures how many argument bytes the callee
// removed from the stack; the stack is restored either way.
std::uint32_t callProcedure(void* fn, ProcCallBlock* block, const HostServices* services,
                            std::uint32_t* argumentBytesRemoved);

}  // namespace vessory

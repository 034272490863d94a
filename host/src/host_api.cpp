// The test's side of the host (class Host): values it makes and reads, the
// database by path, fault plans and modes, and the problems found outside a
// call.
#include <new>

#include "books.h"

namespace vessory {

namespace detail {

void HostState::resetAll() {
  clearNode(root);
  root.isTable = true;
  for (ValueHandle id : blocks.numbers()) freeBlock(id, "reset");
  freeSpareList();
  exhaustedOutside = 0;
  faults = FaultPlan{};
  newHandleFault = setHandleSizeFault = lockHandleFault = getListItemFault = semaphoreLockFault =
      setTableValueFault = FaultCounter{};
  moving = false;
  checks = true;
  yields = 0;
  evaluated.clear();
  problems.clear();
  semaphores.clear();  // a thread still waiting keeps its semaphore alive
}

}  // namespace detail

using namespace detail;

Host& Host::instance() {
  // Never deleted, so code that runs during static destruction can still use the Host.
  static Host* host = new Host();
  return *host;
}

Host::Host() { state(); }

void Host::reset() {
  HostState& s = state();
  Lock lock(s.mu);
  s.resetAll();
}

HostValue Host::text(std::string_view bytes) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeBytes(bytes, Origin::test);
  // With no block the answer is type 0 and contents 0; list and record throw std::bad_alloc
  // instead.
  return b ? HostValue{kTypeText, b->id} : HostValue{0, 0};
}

HostValue Host::data(std::string_view tag4, std::string_view bytes) {
  std::string all(tag4.substr(0, 4));
  // The tag always takes four bytes: a longer one was cut above, a shorter one is padded with
  // spaces. Tag "ab" with bytes "xyz" is stored as seven bytes: a, b, two spaces, x, y, z.
  all.resize(4, ' ');
  all.append(bytes);
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeBytes(all, Origin::test);
  return b ? HostValue{kTypeData, b->id} : HostValue{0, 0};
}

// The number itself sits in contents, so no block is made and there is nothing to dispose of; -1
// is held as 0xFFFFFFFF.
HostValue Host::longValue(std::int32_t n) {
  return HostValue{kTypeLong, static_cast<std::uint32_t>(n)};
}

HostValue Host::list(const std::vector<HostValue>& items) {
  std::vector<ListEntry> entries;
  // Copied before the block is made, so running out of memory here leaves no half-built list.
  for (const auto& v : items) entries.push_back(ListEntry{{}, v});
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeList(false, Origin::test);
  if (!b) throw std::bad_alloc();
  for (auto& e : entries) {
    // The caller's own handle goes into the list, whereas addListItem makes a copy first. The
    // value belongs to the list from here on.
    s.contain(e.value);
    if (!s.push(*b, e.value, {})) throw std::bad_alloc();
  }
  return HostValue{kTypeList, b->id};
}

HostValue Host::record(const std::vector<ListEntry>& items) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeList(true, Origin::test);
  if (!b) throw std::bad_alloc();
  for (auto& e : items) {
    s.contain(e.value);
    if (!s.push(*b, e.value, e.name)) throw std::bad_alloc();
  }
  return HostValue{kTypeList, b->id};
}

void Host::dispose(HostValue value) {
  // Without this test a long would be taken for a handle: longValue(7) has contents 7, which may
  // be the number of some live block.
  if (!ownsHandle(value.typeCode)) return;
  disposeHandle(value.contents);
}

void Host::disposeHandle(ValueHandle handle) {
  if (!handle) return;
  HostState& s = state();
  Lock lock(s.mu);
  // A refusal from disposable leaves the block as it was.
  if (!s.disposable(handle, "Host::dispose")) return;
  s.freeBlock(handle, "Host::dispose");
}

bool Host::isHandle(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.find(h) != nullptr;
}

bool Host::isList(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(h);
  return b && b->isList;
}

bool Host::isRecord(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(h);
  return b && b->isList && b->record;
}

std::string Host::bytesOf(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(h);
  // An empty result can also mean a list or an unknown handle; isList and isHandle tell these
  // apart.
  if (!b || b->isList) return {};
  // Built from the stored size, so zero bytes inside survive. For a value from data() the four tag
  // bytes come first.
  return std::string(reinterpret_cast<const char*>(b->bytes()), b->size);
}

std::vector<ListEntry> Host::itemsOf(ValueHandle list) const {
  HostState& s = state();
  Lock lock(s.mu);
  std::vector<ListEntry> out;
  Block* b = s.find(list);
  if (!b || !b->isList) return out;
  // The entries carry the handles the list itself holds, not copies, so the caller must not
  // dispose of them.
  for (std::uint32_t i = 0; i < b->itemCount(); ++i)
    out.push_back(ListEntry{std::string(b->body->name(i)), b->body->values[i]});
  return out;
}

std::string Host::describe(const HostValue& v) const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.describe(v);
}

std::size_t Host::itemCount(ValueHandle list) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(list);
  return b && b->isList ? b->itemCount() : 0;
}

std::string Host::describeItem(ValueHandle list, std::size_t index) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(list);
  // Counts from 0, unlike the getListItem service, which counts from 1: index 0 here is item 1
  // there.
  if (!b || !b->isList || index >= b->itemCount()) return {};
  std::string out;
  if (b->record) out.append(b->body->name(static_cast<std::uint32_t>(index))).append(": ");
  return out + s.describe(b->body->values[index]);
}

void Host::setCell(std::string_view path, HostValue value) {
  HostState& s = state();
  Lock lock(s.mu);
  s.storeCell(path, value);
}

void Host::setLong(std::string_view path, std::int32_t n) { setCell(path, longValue(n)); }

void Host::setText(std::string_view path, std::string_view bytes) { setCell(path, text(bytes)); }

std::optional<HostValue> Host::cell(std::string_view path) const {
  HostState& s = state();
  Lock lock(s.mu);
  Node* n = s.findNode(path);
  // A table has no value of its own, so it answers like a path that does not exist.
  if (!n || n->isTable) return std::nullopt;
  return n->value;
}

void Host::removeCell(std::string_view path) {
  HostState& s = state();
  Lock lock(s.mu);
  auto parts = splitPath(path);
  // No parts means the root, which has no parent to be erased from; it is emptied and made a table
  // again.
  if (parts.empty()) {
    s.clearNode(s.root);
    s.root.isTable = true;
    return;
  }
  // Everything before the last dot: "a.b.c" gives "a.b", and "a" gives an empty path.
  std::string_view parentPath =
      path.substr(0, path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.'));
  Node* parent = s.findNode(parentPath);
  if (!parent || !parent->isTable) return;
  auto& kids = parent->children;
  for (auto it = kids.begin(); it != kids.end(); ++it) {
    if ((*it)->name == parts.back()) {
      // The node is cleared while it still exists, and the method returns right after the erase
      // because that invalidates the iterator.
      s.clearNode(**it);
      kids.erase(it);
      return;
    }
  }
}

std::vector<std::string> Host::tableItems(std::string_view path) const {
  HostState& s = state();
  Lock lock(s.mu);
  std::vector<std::string> out;
  Node* n = s.findNode(path);
  if (!n || !n->isTable) return out;
  for (const auto& c : n->children) out.push_back(c->name);
  return out;
}

// The caller writes to the live plan without the lock, so set it up before other threads call
// services. A reset assigns a fresh plan in place.
FaultPlan& Host::faults() { return state().faults; }

void Host::setMovingHandles(bool on) {
  HostState& s = state();
  Lock lock(s.mu);
  s.moving = on;
}

std::uint32_t Host::yieldCount() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.yields;
}

std::vector<std::string> Host::evaluated() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.evaluated.latest();
}

std::uint64_t Host::evaluatedCount() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.evaluated.total();
}

void Host::clearEvaluated() {
  HostState& s = state();
  Lock lock(s.mu);
  s.evaluated.clear();
}

void Host::setChecks(bool on) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checks = on;
}

bool Host::checks() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.checks;
}

std::size_t Host::liveHandles() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.blocks.size();
}

std::vector<std::string> Host::takeProblems() {
  HostState& s = state();
  Lock lock(s.mu);
  std::vector<std::string> out;
  // The swap leaves the stored list empty, so each problem is handed over once.
  out.swap(s.problems);
  // Refusals are only counted until now and become a single line at the end: three of them read
  // "(3 allocations refused)".
  if (s.exhaustedOutside) {
    out.push_back("the host ran out of memory outside a call (" +
                  std::to_string(s.exhaustedOutside) + " allocations refused)");
    s.exhaustedOutside = 0;
  }
  return out;
}

std::size_t Host::heldBytes() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.held;
}

// resetAll does not set this total back, so compare it with a reading taken earlier.
std::uint64_t Host::exhaustions() const { return state().exhaustedTotal; }

}  // namespace vessory

// The database services: the root, table item counts and names, and copies
// of cells' values in and out. Out of memory, getTableValue gives a value
// whose contents are 0 and setTableValue stores nothing.
#include <algorithm>
#include <cstring>

#include "books.h"
#include "services.h"

namespace vessory::services {

using namespace detail;

// Answers requests about the host's one shared state. Each service runs its body through serve or
// serveVoid and takes the state's lock there before it reads or changes anything. Apart from
// getCurrentRoot, each then checks the root it was given, and those that take a path turn it into
// text to find or store a cell. Services that fill an output pointer clear it before the body
// runs, so a failed call leaves an empty result.
RootRef HOSTAPI getCurrentRoot() noexcept {
  return serve("getCurrentRoot", RootRef{0}, [&]() -> RootRef {
    HostState& s = state();
    Lock lock(s.mu);
    return s.faults.noCurrentRoot ? 0 : kRoot;
  });
}

HostBool HOSTAPI countTableItems(RootRef root, const HostString* path,
                                 std::uint32_t* count) noexcept {
  if (count) *count = 0;
  return serve("countTableItems", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "countTableItems");
    Node* n = s.findNode(hostStringText(path));
    const bool ok = n && n->isTable;
    // An empty table and a missing one both count 0; only the returned flag tells them apart.
    if (count) *count = ok ? static_cast<std::uint32_t>(n->children.size()) : 0;
    return ok;
  });
}

HostBool HOSTAPI getTableItemName(RootRef root, const HostString* path, std::uint32_t index,
                                  HostString* name) noexcept {
  if (name) name->length = 0;
  return serve("getTableItemName", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "getTableItemName");
    Node* n = s.findNode(hostStringText(path));
    // Indexes start at 1: with three children, 1 to 3 pass and 0 and 4 are refused. Refusing 0
    // also keeps index - 1 below from wrapping round.
    if (!n || !n->isTable || index < 1 || index > n->children.size()) return 0;
    if (name) {
      // The whole 256 bytes are written; a name longer than 255 bytes is cut.
      const std::string& text = n->children[index - 1]->name;
      HostString out{};
      out.length = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), sizeof out.text));
      std::memcpy(out.text, text.data(), out.length);
      *name = out;
    }
    return 1;
  });
}

HostBool HOSTAPI getTableValue(RootRef root, const HostString* path, HostValue* value) noexcept {
  if (value) *value = HostValue{0, 0};
  return serve("getTableValue", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "getTableValue");
    if (!value) return 0;
    Node* n = s.findNode(hostStringText(path));
    if (!n || n->isTable) return 0;
    return s.handOut(n->value, value, "getTableValue", Origin::getTableValue, false) ? 1 : 0;
  });
}

HostBool HOSTAPI setTableValue(RootRef root, const HostString* path,
                               const HostValue* value) noexcept {
  return serve("setTableValue", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "setTableValue");
    if (!value || !path) return 0;
    // While failSetTableValue is set, the || stops there and the second fault is not asked whether
    // it fires.
    if (s.faults.failSetTableValue || s.setTableValueFault.fires(s.faults.failSetTableValueAt))
      return 0;
    HostValue copy;
    if (!s.copyValue(*value, &copy, "setTableValue", Origin::copy, false)) return 0;
    try {
      s.storeCell(hostStringText(path), copy);
    } catch (...) {
      // When building the path text or storing the cell throws, the copy still belongs to this
      // function, so its block is freed before the exception goes on to serve.
      if (ownsHandle(copy.typeCode)) s.freeBlock(copy.contents, "no memory");
      throw;
    }
    return 1;
  });
}

void HOSTAPI disposeValue(RootRef root, HostValue* value) noexcept {
  serveVoid("disposeValue", [&] {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "disposeValue");
    // The cleared value that a failed getTableValue leaves has contents 0, so disposing it does
    // nothing.
    if (!value || !ownsHandle(value->typeCode) || value->contents == 0) return;
    Block* b = s.disposable(value->contents, "disposeValue");
    if (!b) return;
    // The caller's value is not changed, so its contents still name the freed block afterwards.
    s.freeBlock(b->id, "disposeValue");
  });
}

}  // namespace vessory::services

// The table database of the books: cells and tables addressed by dotted
// paths, each cell owning a copy of its value.
#include "books.h"

namespace vessory::detail {

// Splits a dotted path into parts and walks them from the root, one child look-up per part.
// findNode stops at the first part that is missing, while storeCell creates what is missing on its
// way and takes over the handle in the value it is given. clearNode frees such handles when a node
// is overwritten.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    // Empty parts are dropped, so "a..b" and ".a.b" both give a and b.
    if (dot > start) parts.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Walks the path's parts in place: the procedures look settings up on
// every call, and a copy of each part cost more than the walk.
Node* HostState::findNode(std::string_view path) {
  Node* n = &root;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    if (dot > start) {
      if (!n->isTable) return nullptr;
      n = n->child(path.substr(start, dot - start));
      if (!n) return nullptr;
    }
    start = dot + 1;
  }
  return n;
}

void HostState::clearNode(Node& n) {
  if (!n.isTable && ownsHandle(n.value.typeCode)) freeBlock(n.value.contents, "database");
  n.value = HostValue{0, 0};
  for (auto& c : n.children) clearNode(*c);
  n.children.clear();
}

void HostState::storeCell(std::string_view path, HostValue v) {
  auto parts = splitPath(path);
  if (parts.empty()) {
    // The root cannot take a value, but its handle was already handed over, so it is freed here
    // instead of leaking.
    if (ownsHandle(v.typeCode)) freeBlock(v.contents, "database");
    return;
  }
  Node* n = &root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Node* c = n->child(parts[i]);
    if (!c) {
      n->children.push_back(std::make_unique<Node>());
      c = n->children.back().get();
      c->name = parts[i];
    }
    const bool last = i + 1 == parts.size();
    if (last) {
      clearNode(*c);
      c->isTable = false;
      c->value = v;
      contain(v);
    } else if (!c->isTable) {
      // This must run while isTable is still false, or clearNode would skip the old value's
      // handle.
      clearNode(*c);
      c->isTable = true;
    }
    n = c;
  }
}

void HostState::checkRoot(RootRef r, const char* service) {
  if (r != kRoot)
    problem(std::string(service) + ": root " + std::to_string(r) +
            " is not the database root (from getCurrentRoot)");
}

}  // namespace vessory::detail

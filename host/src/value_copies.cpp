// List bodies copies share and the names records share; copying values in
// and handing copies out.
#include <algorithm>
#include <cstring>

#include "books.h"

namespace vessory::detail {

// ---- list bodies and names

Name* HostState::holdName(std::string_view name) {
  if (auto it = names.find(name); it != names.end()) {
    ++it->second->refs;
    return it->second;
  }
  auto* n = static_cast<Name*>(take(Name::bytesFor(name.size())));
  if (!n) return nullptr;
  n->refs = 1;
  n->length = static_cast<std::uint32_t>(name.size());
  if (!name.empty()) std::memcpy(n->text, name.data(), name.size());
  try {
    names.emplace(n->view(), n);
  } catch (...) {
    noteExhausted();
    give(n, Name::bytesFor(n->length));
    return nullptr;
  }
  return n;
}

void HostState::dropName(Name* n) {
  if (!n || --n->refs > 0) return;
  names.erase(n->view());
  give(n, Name::bytesFor(n->length));
}

bool HostState::push(Block& list, HostValue v, std::string_view name) {
  ListBody* body = list.body;
  if (body->size == body->room) {
    // Half as much again: a long list's growth costs few copies of it, and
    // little room stands empty at its end.
    const std::uint32_t room = body->room + std::max<std::uint32_t>(2, body->room / 2);
    if (body->names) {
      auto** names = static_cast<Name**>(
          retake(body->names, sizeof(Name*) * body->room, sizeof(Name*) * room));
      if (!names) return false;
      body->names = names;
    }
    auto* grown = static_cast<ListBody*>(
        retake(body, ListBody::bytesFor(body->room), ListBody::bytesFor(room)));
    if (!grown) {
      // The names' room goes back to the values' (shrinking gives memory back).
      if (body->names)
        if (void* back = retake(body->names, sizeof(Name*) * room, sizeof(Name*) * body->room))
          body->names = static_cast<Name**>(back);
      return false;
    }
    body = list.body = grown;
    body->room = room;
  }
  if (list.record && !body->names) {
    body->names = static_cast<Name**>(take(sizeof(Name*) * body->room));
    if (!body->names) return false;
    std::memset(body->names, 0, sizeof(Name*) * body->room);
  }
  if (list.record) {
    Name* n = holdName(name);
    if (!n) return false;
    body->names[body->size] = n;
  }
  body->values[body->size++] = v;
  return true;
}

void HostState::freeItems(ListBody& body, const char* when) {
  for (std::uint32_t i = 0; i < body.size; ++i) {
    if (ownsHandle(body.values[i].typeCode)) freeBlock(body.values[i].contents, when);
    if (body.names) dropName(body.names[i]);
  }
}

void HostState::dropBody(Block& list, const char* when) {
  ListBody* body = list.body;
  list.body = nullptr;
  if (--body->sharers > 0) return;
  freeItems(*body, when);
  if (body->names) give(body->names, sizeof(Name*) * body->room);
  give(body, ListBody::bytesFor(body->room));
}

// ---- copies

bool HostState::copyValue(const HostValue& from, HostValue* to, const char* service, Origin origin,
                          bool forCaller) {
  *to = from;
  if (!ownsHandle(from.typeCode)) return true;
  Block* src = live(from.contents, service);
  if (!src) return false;
  ValueHandle copy = copyBlock(*src, origin, forCaller);
  if (!copy) return false;
  to->contents = copy;
  return true;
}

bool HostState::handOut(const HostValue& from, HostValue* out, const char* service, Origin origin,
                        bool callScoped) {
  HostValue copy;
  if (!copyValue(from, &copy, service, origin, true)) {
    if (ownsHandle(from.typeCode)) *out = HostValue{from.typeCode, 0};
    return false;
  }
  if (ownsHandle(copy.typeCode) && !attribute(*find(copy.contents), callScoped)) {
    *out = HostValue{copy.typeCode, 0};
    return false;
  }
  *out = copy;
  return true;
}

ValueHandle HostState::copyBlock(const Block& src, Origin origin, bool forCaller) {
  if (src.isList) {
    Block* list = makeBlock(true, origin, 0);
    if (!list) return 0;
    list->record = src.record;
    list->body = src.body;
    ++list->body->sharers;
    return list->id;
  }
  if (!src.mem) return 0;
  if (src.isLocal() || !paged(storageCapacity(src.mem))) {
    // Short bytes are copied: the copy's own record holds them.
    Block* b = makeBytes(reinterpret_cast<const char*>(src.bytes()), src.size, origin,
                         forCaller && guarding());
    return b ? b->id : 0;
  }
  Block* b = makeBlock(false, origin, 0);
  if (!b) return 0;
  b->guarded = src.guarded;
  b->size = src.size;
  ++sharers(src.mem);
  b->mem = src.mem;
  // Its holder may still write through the lock: the copy must not see that.
  if (src.locks > 0 && !unshare(*b)) {
    --sharers(src.mem);
    b->mem = nullptr;
    freeBlock(b->id, "no memory");
    return 0;
  }
  return b->id;
}

bool HostState::unshareList(Block& list) {
  ListBody* from = list.body;
  if (from->sharers == 1) return true;
  auto* own = static_cast<ListBody*>(take(ListBody::bytesFor(from->room)));
  if (!own) return false;
  *own = ListBody{1, 0, from->room, nullptr, {}};
  bool room = true;
  if (from->names) {
    own->names = static_cast<Name**>(take(sizeof(Name*) * from->room));
    room = own->names != nullptr;
  }
  for (std::uint32_t i = 0; room && i < from->size; ++i) {
    HostValue copy = from->values[i];
    if (ownsHandle(copy.typeCode)) {
      Block* child = find(copy.contents);
      const ValueHandle c = child ? copyBlock(*child, Origin::copy, false) : 0;
      if (child && !c) {
        room = false;
        break;
      }
      copy.contents = c;
      if (c) find(c)->contained = true;
    }
    if (own->names) {
      own->names[i] = from->names[i];
      if (own->names[i]) ++own->names[i]->refs;
    }
    own->values[own->size++] = copy;
  }
  if (!room) {  // out of memory half-way: give up
    Block scratch{};
    scratch.isList = true;
    scratch.body = own;
    dropBody(scratch, "copy");
    return false;
  }
  --from->sharers;
  list.body = own;
  return true;
}

void HostState::contain(const HostValue& v) {
  if (!ownsHandle(v.typeCode)) return;
  if (Block* b = find(v.contents)) {
    b->contained = true;
    b->owner = 0;
    b->callScoped = false;
  }
}

}  // namespace vessory::detail

// The list services: new lists and records, their sizes, copies of their
// items out and in, and coercion of a value to text or a long. Out of
// memory, a service that hands a value back through an out parameter gives
// one whose contents are 0, and addListItem adds nothing.
#include <cstdlib>

#include "books.h"
#include "services.h"

namespace vessory::services {

using namespace detail;

HostBool HOSTAPI newList(RootRef root, HostValue* list, std::uint32_t isRecord) noexcept {
  if (list) *list = HostValue{kTypeList, 0};
  return serve("newList", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "newList");
    if (!list) return 0;
    if (isRecord > 1)
      s.problem("newList: isRecord is " + std::to_string(isRecord) + ", not 0 or 1");
    Block* b = s.makeList(isRecord != 0, Origin::newList);
    if (!b || !s.attribute(*b, false)) return 0;
    *list = HostValue{kTypeList, b->id};
    return 1;
  });
}

HostBool HOSTAPI getListSize(RootRef root, const HostValue* list, std::uint32_t* count) noexcept {
  if (count) *count = 0;
  return serve("getListSize", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "getListSize");
    Block* b = s.liveList(list, "getListSize");
    if (count) *count = b ? b->itemCount() : 0;
    return b != nullptr;
  });
}

HostBool HOSTAPI getListItem(RootRef root, const HostValue* list, std::uint32_t index, void*,
                             HostValue* item) noexcept {
  if (item) *item = HostValue{0, 0};
  return serve("getListItem", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "getListItem");
    Block* b = s.liveList(list, "getListItem");
    if (!b || !item) return 0;
    if (index < 1 || index > b->itemCount()) {
      s.problem("getListItem: index " + std::to_string(index) + " of a list of " +
                std::to_string(b->itemCount()) + " items");
      return 0;
    }
    if (s.getListItemFault.fires(s.faults.failGetListItemAt)) return 0;
    if (!s.handOut(b->body->values[index - 1], item, "getListItem", Origin::getListItem, true))
      return 0;
    return s.faults.getListItemAnswersZero ? 0 : 1;
  });
}

HostBool HOSTAPI addListItem(RootRef root, HostValue* list, const HostString* name,
                             const HostValue* item) noexcept {
  return serve("addListItem", HostBool{0}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    s.checkRoot(root, "addListItem");
    Block* b = s.liveList(list, "addListItem");
    if (!b || !item) return 0;
    const ValueHandle listId = b->id;
    if (ownsHandle(item->typeCode) && item->contents == listId) {
      s.problem("addListItem: list #" + std::to_string(listId) + " added to itself");
      return 0;
    }
    if (!s.unshareList(*b)) return 0;
    HostValue copy;
    if (!s.copyValue(*item, &copy, "addListItem", Origin::copy, false)) return 0;
    s.contain(copy);
    const std::string_view itemName =
        b->record && name ? std::string_view(name->text, name->length) : std::string_view();
    if (!s.push(*b, copy, itemName)) {
      if (ownsHandle(copy.typeCode)) s.freeBlock(copy.contents, "no memory");
      return 0;
    }
    return 1;
  });
}

HostBool HOSTAPI coerceValue(HostValue* value, TypeCode to) noexcept {
  if (!value) return 0;
  // What is left when memory runs out: the value's own handle, if it was
  // the call's, is freed as on success, and the value holds contents 0.
  const HostValue before = *value;
  bool consumed = false;
  const HostBool done = serve("coerceValue", HostBool{2}, [&]() -> HostBool {
    HostState& s = state();
    Lock lock(s.mu);
    if (value->typeCode == to) return 1;
    if (to != kTypeText && to != kTypeLong) return 0;
    Block* old = nullptr;
    if (ownsHandle(value->typeCode)) {
      old = s.live(value->contents, "coerceValue");
      if (!old) return 0;
    }
    // Whether the old handle is the call's own, to be freed or replaced.
    const bool ownOld = old && tFrame && old->owner == tFrame->id && !old->contained;
    const std::string text = s.textOf(*value);
    if (to == kTypeLong) {
      if (value->typeCode != kTypeText) return 0;
      const std::int32_t n = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
      if (ownOld) s.freeBlock(old->id, "coerceValue");
      *value = HostValue{kTypeLong, static_cast<std::uint32_t>(n)};
      return 1;
    }
    // The new handle takes the old one's place when the old one was the
    // call's own; otherwise (a long, or a value the caller does not own) it
    // is a call-scoped copy.
    const bool scoped = ownOld ? old->callScoped : true;
    Block* b = s.makeBytes(text, Origin::coerceValue);
    if (ownOld) {
      s.freeBlock(old->id, "coerceValue");
      consumed = true;
    }
    if (!b || !s.attribute(*b, scoped)) return 2;
    *value = HostValue{kTypeText, b->id};
    return 1;
  });
  if (done != 2) return done;
  // Out of memory (the text of the value, or its new handle).
  if (!consumed && ownsHandle(before.typeCode)) {
    serveVoid("coerceValue", [&] {
      HostState& s = state();
      Lock lock(s.mu);
      Block* old = s.find(before.contents);
      if (old && tFrame && old->owner == tFrame->id && !old->contained)
        s.freeBlock(old->id, "coerceValue");
    });
  }
  *value = HostValue{to, 0};
  return 0;
}

}  // namespace vessory::services

// The list services: new lists and records, their sizes, copies of their
// items out and in, and coercion of a value to text or a long.
#include <cstdlib>

#include "books.h"
#include "services.h"

namespace vessory::services {

using namespace detail;

HostBool HOSTAPI newList(RootRef root, HostValue* list, std::uint32_t isRecord) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "newList");
  if (!list) return 0;
  if (isRecord > 1) s.problem("newList: isRecord is " + std::to_string(isRecord) + ", not 0 or 1");
  Block* b = s.makeList(isRecord != 0, "newList");
  if (!b) return 0;
  s.attribute(*b, false);
  *list = HostValue{kTypeList, b->id};
  return 1;
}

HostBool HOSTAPI getListSize(RootRef root, const HostValue* list, std::uint32_t* count) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "getListSize");
  Block* b = s.liveList(list, "getListSize");
  if (count) *count = b ? static_cast<std::uint32_t>(b->items().size()) : 0;
  return b != nullptr;
}

HostBool HOSTAPI getListItem(RootRef root, const HostValue* list, std::uint32_t index, void*,
                             HostValue* item) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "getListItem");
  if (item) *item = HostValue{0, 0};
  Block* b = s.liveList(list, "getListItem");
  if (!b || !item) return 0;
  if (index < 1 || index > b->items().size()) {
    s.problem("getListItem: index " + std::to_string(index) + " of a list of " +
              std::to_string(b->items().size()) + " items");
    return 0;
  }
  if (s.getListItemFault.fires(s.faults.failGetListItemAt)) return 0;
  HostValue copy;
  const HostValue from = b->items().value(index - 1);
  if (!s.copyValue(from, &copy, "getListItem", "getListItem")) return 0;
  if (ownsHandle(copy.typeCode)) s.attribute(*s.find(copy.contents), true);
  *item = copy;
  return s.faults.getListItemAnswersZero ? 0 : 1;
}

HostBool HOSTAPI addListItem(RootRef root, HostValue* list, const HostString* name,
                             const HostValue* item) {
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
  if (!s.copyValue(*item, &copy, "addListItem", "addListItem")) return 0;
  s.contain(copy);
  const std::string_view itemName =
      b->record && name ? std::string_view(name->text, name->length) : std::string_view();
  if (!b->items().push(copy, itemName, b->record)) {
    if (ownsHandle(copy.typeCode)) s.freeBlock(copy.contents, "no memory");
    return 0;
  }
  return 1;
}

HostBool HOSTAPI coerceValue(HostValue* value, TypeCode to) {
  HostState& s = state();
  Lock lock(s.mu);
  if (!value) return 0;
  if (value->typeCode == to) return 1;
  if (to != kTypeText && to != kTypeLong) return 0;
  Block* old = nullptr;
  if (ownsHandle(value->typeCode)) {
    old = s.live(value->contents, "coerceValue");
    if (!old) return 0;
  }
  const std::string text = s.textOf(*value);
  // Whether the old handle is the call's own, to be freed or replaced.
  const bool ownOld = old && tFrame && old->owner == tFrame->id && !old->contained;
  if (to == kTypeLong) {
    if (value->typeCode != kTypeText) return 0;
    const std::int32_t n = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
    if (ownOld) s.freeBlock(old->id, "coerceValue");
    *value = HostValue{kTypeLong, static_cast<std::uint32_t>(n)};
    return 1;
  }
  // The new handle takes the old one's place when the old one was the
  // call's own; otherwise (a long, or a value the caller does not own) it is
  // a call-scoped copy.
  const bool scoped = ownOld ? old->callScoped : true;
  Block* b = s.makeBytes(text, "coerceValue");
  if (!b) return 0;
  if (ownOld) s.freeBlock(old->id, "coerceValue");
  s.attribute(*b, scoped);
  *value = HostValue{kTypeText, b->id};
  return 1;
}

}  // namespace vessory::services

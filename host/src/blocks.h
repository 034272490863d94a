// The records behind the host's handles: a block of bytes (its guard bytes,
// lock count and attribution to a call, and its bytes in the record's own
// allocation when they are not long) or a list of values, the list bodies
// copies share, and the names a record's items share.
//
// They are kept small, as a result of a million rows holds five million of
// them: a value's record is 24 bytes, and its bytes follow it in the same
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "extension/call_block.h"
#include "guards.h"

namespace vessory::detail {

constexpr std::uint32_t kMaxHandleSize = 256u << 20;

// Whether a value of this type owns a handle.
inline bool ownsHandle(TypeCode t) { return t == kTypeText || t == kTypeData || t == kTypeList; }

// Where a block came from, named in the reports.
enum class Origin : std::uint8_t {
  test,            // made by the test (Host::text, Host::list, ...)
  newHandle,       //
  newList,         //
  getListItem,     //
  getTableValue,   //
  coerceValue,     //
  evaluateScript,  //
  copy,            // a list's or a cell's copy of a value it was given
};
inline const char* originName(Origin o) {
  static const char* const names[] = {"the test",       "newHandle",     "newList",
                                      "getListItem",    "getTableValue", "coerceValue",
                                      "evaluateScript", "a copy"};
  return names[static_cast<unsigned>(o) & 7];
}

// An item name of a record, shared by every item of that name (the rows of
// a result repeat their columns' names). Counted under the books' lock.
struct Name {
  std::uint32_t refs;    // items that bear it
  std::uint32_t length;  // bytes of text
  char text[4];          // length bytes (the allocation holds them all)
  std::string_view view() const { return {text, length}; }
  static std::size_t bytesFor(std::size_t length) { return offsetof(Name, text) + length; }
};

// A list's items in one allocation: the counts, then the values (their
// handles, if any, contained in the list). A record's names are a second
// array beside it. Copies of a list share one body until one of them is
// added to (HostState::unshareList); only its sole holder grows it.
struct ListBody {
  std::uint32_t sharers;  // lists whose items these are
  std::uint32_t size;     // items
  std::uint32_t room;     // items the allocation holds
  Name** names;           // a record's: one per item; nullptr for a plain list
  HostValue values[1];    // room of them

  static constexpr std::size_t bytesFor(std::uint32_t room) {
    return offsetof(ListBody, values) + sizeof(HostValue) * (room ? room : 1);
  }
  std::string_view name(std::uint32_t i) const {
    return names && names[i] ? names[i]->view() : std::string_view();
  }
};

struct Block {
  ValueHandle id;           // its handle
  std::uint32_t size;       // bytes of value; 0 for a list
  std::uint32_t owner;      // the call it is attributed to; 0: nobody (the test)
  std::uint32_t lockFrame;  // the call that locked it first, while locked
  union {
    std::uint8_t* mem;  // bytes: guard, capacity bytes, guard; in the record's room, or storage
    ListBody* body;     // a list: its items, shared by copies
  };
  std::uint16_t room;           // bytes of the allocation after the record
  std::uint8_t locks;           // nested locks (at most kMaxLocks)
  std::uint8_t isList : 1;      //
  std::uint8_t record : 1;      // a list whose items have names
  std::uint8_t callScoped : 1;  // freed at the end of the call, never a leak
  std::uint8_t contained : 1;   // part of a list item or a database cell
  std::uint8_t guarded : 1;     // kGuardBytes on each side of the bytes
  std::uint8_t originCode : 3;  // Origin

  static constexpr unsigned kMaxLocks = 255;
  // The longest storage a record keeps in its own allocation.
  static constexpr std::uint32_t kMaxRoom = 0xFFFF;

  std::uint8_t* roomBytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  bool isLocal() const { return !isList && mem == reinterpret_cast<const std::uint8_t*>(this + 1); }
  std::uint32_t guard() const { return guarded ? kGuardBytes : 0; }
  std::uint8_t* bytes() const { return mem + guard(); }
  Origin origin() const { return static_cast<Origin>(originCode); }
  const char* originText() const { return originName(origin()); }
  std::uint32_t itemCount() const { return body->size; }
  std::uint32_t listSize() const { return itemCount() > 0 ? 8 * itemCount() : 4; }
};
static_assert(sizeof(Block) == 24, "a value's record stays small");

}  // namespace vessory::detail

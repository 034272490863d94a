// The service table every call gets: the services in slot order, and for
// every slot the libraries must never call, a trap that reports the call.
// A second table is the host whose services without a result to rely on
// leave 0 in EAX (FaultPlan::resultlessServicesAnswerZero).
#include "books.h"
#include "services.h"

namespace vessory {

namespace {

template <int N>
std::uint32_t HOSTAPI trap() noexcept {
  detail::serveVoid("a slot never to be called", [] {
    detail::HostState& s = detail::state();
    detail::Lock lock(s.mu);
    s.problem("service slot " + std::to_string(N) + " must never be called");
  });
  return 0;
}

// The services whose row in the contract gives no result, or one callers
// ignore: each does its work and answers 0, so a caller that reads the
// answer takes every call for a failure. The resultless ones (void in the
// table) are in both tables: the host leaves 0 in EAX after them.
namespace zero {
std::uint32_t HOSTAPI unlockHandle(ValueHandle h) noexcept { return services::unlockHandle(h), 0; }
std::uint32_t HOSTAPI disposeHandle(ValueHandle h) noexcept {
  return services::disposeHandle(h), 0;
}
HostBool HOSTAPI countTableItems(RootRef r, const HostString* p, std::uint32_t* n) noexcept {
  return services::countTableItems(r, p, n), 0;
}
HostBool HOSTAPI getTableItemName(RootRef r, const HostString* p, std::uint32_t i,
                                  HostString* name) noexcept {
  return services::getTableItemName(r, p, i, name), 0;
}
HostBool HOSTAPI getTableValue(RootRef r, const HostString* p, HostValue* v) noexcept {
  return services::getTableValue(r, p, v), 0;
}
std::uint32_t HOSTAPI disposeValue(RootRef r, HostValue* v) noexcept {
  return services::disposeValue(r, v), 0;
}
std::uint32_t HOSTAPI getErrorString(char* buffer256) noexcept {
  return services::getErrorString(buffer256), 0;
}
HostBool HOSTAPI newList(RootRef r, HostValue* list, std::uint32_t isRecord) noexcept {
  return services::newList(r, list, isRecord), 0;
}
HostBool HOSTAPI getListSize(RootRef r, const HostValue* list, std::uint32_t* n) noexcept {
  return services::getListSize(r, list, n), 0;
}
HostBool HOSTAPI getListItem(RootRef r, const HostValue* list, std::uint32_t i, void* reserved,
                             HostValue* item) noexcept {
  return services::getListItem(r, list, i, reserved, item), 0;
}
HostBool HOSTAPI addListItem(RootRef r, HostValue* list, const HostString* name,
                             const HostValue* item) noexcept {
  return services::addListItem(r, list, name, item), 0;
}
HostBool HOSTAPI coerceValue(HostValue* v, TypeCode to) noexcept {
  return services::coerceValue(v, to), 0;
}
}  // namespace zero

// The void slots take a function that answers 0 with the same arguments
// and the same convention (the callee removes them), so EAX is 0 after them.
template <class Slot, class Fn>
Slot sameCall(Fn fn) {
  return reinterpret_cast<Slot>(reinterpret_cast<NeverCalledSlot>(fn));
}

HostServices makeTable() {
  HostServices t{};
  using Never = NeverCalledSlot;
  t.newHandle = services::newHandle;
  t.setHandleSize = services::setHandleSize;
  t.lockHandle = services::lockHandle;
  // The services without a result leave 0 in EAX, whatever happened.
  t.unlockHandle = sameCall<decltype(t.unlockHandle)>(&zero::unlockHandle);
  t.disposeHandle = sameCall<decltype(t.disposeHandle)>(&zero::disposeHandle);
  t.getHandleSize = services::getHandleSize;
  t.getCurrentRoot = services::getCurrentRoot;
  t.slot7 = reinterpret_cast<Never>(&trap<7>);
  t.slot8 = reinterpret_cast<Never>(&trap<8>);
  t.slot9 = reinterpret_cast<Never>(&trap<9>);
  t.slot10 = reinterpret_cast<Never>(&trap<10>);
  t.slot11 = reinterpret_cast<Never>(&trap<11>);
  t.slot12 = reinterpret_cast<Never>(&trap<12>);
  t.slot13 = reinterpret_cast<Never>(&trap<13>);
  t.countTableItems = services::countTableItems;
  t.getTableItemName = services::getTableItemName;
  t.getTableValue = services::getTableValue;
  t.setTableValue = services::setTableValue;
  t.slot18 = reinterpret_cast<Never>(&trap<18>);
  t.slot19 = reinterpret_cast<Never>(&trap<19>);
  t.disposeValue = sameCall<decltype(t.disposeValue)>(&zero::disposeValue);
  t.getErrorString = sameCall<decltype(t.getErrorString)>(&zero::getErrorString);
  t.evaluateScript = services::evaluateScript;
  t.slot23 = reinterpret_cast<Never>(&trap<23>);
  t.newList = services::newList;
  t.getListSize = services::getListSize;
  t.slot26 = reinterpret_cast<Never>(&trap<26>);
  t.slot27 = reinterpret_cast<Never>(&trap<27>);
  t.getListItem = services::getListItem;
  t.addListItem = services::addListItem;
  t.slot30 = reinterpret_cast<Never>(&trap<30>);
  t.coerceValue = services::coerceValue;
  return t;
}

const HostServices kTable = makeTable();

HostServices makeZeroTable() {
  HostServices t = makeTable();
  t.countTableItems = zero::countTableItems;
  t.getTableItemName = zero::getTableItemName;
  t.getTableValue = zero::getTableValue;
  t.newList = zero::newList;
  t.getListSize = zero::getListSize;
  t.getListItem = zero::getListItem;
  t.addListItem = zero::addListItem;
  t.coerceValue = zero::coerceValue;
  return t;
}

const HostServices kZeroTable = makeZeroTable();

}  // namespace

const HostServices* Host::services() const {
  return detail::state().faults.resultlessServicesAnswerZero ? &kZeroTable : &kTable;
}

}  // namespace vessory

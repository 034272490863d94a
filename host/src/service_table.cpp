// The service table every call gets: the services in slot order, and for
// every slot the libraries must never call, a trap that reports the call.
#include "books.h"
#include "services.h"

namespace vessory {

namespace {

template <int N>
std::uint32_t HOSTAPI trap() {
  detail::HostState& s = detail::state();
  detail::Lock lock(s.mu);
  s.problem("service slot " + std::to_string(N) + " must never be called");
  return 0;
}

HostServices makeTable() {
  HostServices t{};
  using Never = NeverCalledSlot;
  t.newHandle = services::newHandle;
  t.setHandleSize = services::setHandleSize;
  t.lockHandle = services::lockHandle;
  t.unlockHandle = services::unlockHandle;
  t.disposeHandle = services::disposeHandle;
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
  t.disposeValue = services::disposeValue;
  t.getErrorString = services::getErrorString;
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

}  // namespace

const HostServices* Host::services() const { return &kTable; }

}  // namespace vessory

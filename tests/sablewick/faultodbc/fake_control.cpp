// The layer's controls (fake_odbc.h): the script, the faults and what the
// tests read back.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_odbc.h"
#include "fake_state.h"

using namespace faultodbc;

extern "C" {

// ---- control
void __cdecl fakeReset() {
  GUARD;
  columns.clear();
  rows.clear();
  rowCount = 0;
  noTotal = false;
  dead = false;
  loginTimeout = -1;
  dataSources = {"FakeSource"};
  calls.clear();
  faults.clear();
  lastParameters.clear();
  disconnectDelay = 0;
}
void __cdecl fakeDisconnectDelay(unsigned milliseconds) { disconnectDelay = milliseconds; }
void __cdecl fakeColumn(const char* name, int sqlType, unsigned size) {
  GUARD;
  columns.push_back({name, static_cast<SQLSMALLINT>(sqlType), size});
}
void __cdecl fakeRow(int count, const char* const* values, const int* lengths) {
  GUARD;
  std::vector<Value> row;
  for (int i = 0; i < count; ++i)
    row.push_back(lengths[i] < 0 ? Value{true, {}}
                                 : Value{false, std::string(values[i], lengths[i])});
  rows.push_back(row);
}
void __cdecl fakeRowCount(long n) {
  GUARD;
  rowCount = n;
}
void __cdecl fakeNoTotal(int on) {
  GUARD;
  noTotal = on != 0;
}
void __cdecl fakeFail(const char* function, int nth, int rc, const char* state, const char* message,
                      const char* state2, const char* message2) {
  GUARD;
  Fault f{rc, {}};
  if (state) f.records.push_back({state, message ? message : ""});
  if (state2) f.records.push_back({state2, message2 ? message2 : ""});
  faults[{function, nth}] = f;
}
long __cdecl fakeLoginTimeout() {
  GUARD;
  return loginTimeout;
}
void __cdecl fakeDead(int on) {
  GUARD;
  dead = on != 0;
}
void __cdecl fakeDataSources(const char* names) {
  GUARD;
  dataSources.clear();
  std::string all = names;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    dataSources.push_back(all.substr(start, end - start));
    start = end + 1;
  }
}
int __cdecl fakeLive(int kind) {
  GUARD;
  return static_cast<int>(
      std::count_if(live.begin(), live.end(), [&](Handle* h) { return h->kind == kind; }));
}
int __cdecl fakeCalls(const char* function) {
  GUARD;
  auto it = calls.find(function);
  return it == calls.end() ? 0 : it->second;
}
int __cdecl fakePutData(int marker, char* out, int capacity) {
  GUARD;
  auto it = lastParameters.find(marker);
  if (it == lastParameters.end()) return -1;
  const std::string& s = it->second.sent;
  std::memcpy(out, s.data(), std::min<std::size_t>(s.size(), capacity));
  return static_cast<int>(s.size());
}
long __cdecl fakeParamLength(int marker) {
  GUARD;
  auto it = lastParameters.find(marker);
  return it == lastParameters.end() ? 0 : static_cast<long>(it->second.lengthAtExecute);
}

}  // extern "C"

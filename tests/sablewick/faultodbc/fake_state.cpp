// The fault-injecting layer's shared state (described in fake_state.h) and
// the helpers its calls share.
#include <algorithm>
#include <cstring>

#include "fake_state.h"

namespace faultodbc {

// Defines the one copy of the script, counts and live handles that the layer's calls share, with
// the helpers that work on them. A call normally locks mu, validates its handle with isLive and
// then lets enter count it and look for a fault. The helpers do not lock, so mu must already be
// held.
std::recursive_mutex mu;
std::set<Handle*> live;
std::vector<Column> columns;
std::vector<std::vector<Value>> rows;
SQLLEN rowCount = 0;
bool noTotal = false;
bool dead = false;
long loginTimeout = -1;
std::vector<std::string> dataSources = {"FakeSource"};
std::size_t dataSourceNext = 0;
std::map<std::string, int> calls;
std::map<std::pair<std::string, int>, Fault> faults;
std::map<int, Parameter> lastParameters;
std::atomic<unsigned> disconnectDelay{0};

const Fault* enter(const char* function, Handle* h) {
  const int n = ++calls[function];
  // Must precede the copying below, or the new fault's records would be wiped.
  if (h) h->diagnostics.clear();
  auto it = faults.find({function, n});
  if (it == faults.end()) return nullptr;
  if (h)
    for (const Record& r : it->second.records) h->diagnostics.push_back(r);
  return &it->second;
}

void destroy(Handle* h) {
  if (live.erase(h)) {
    // Handle has no virtual destructor, so the cast picks the right one.
    if (h->kind == 2)
      delete static_cast<Statement*>(h);
    else
      delete h;
  }
}
bool isLive(void* h, int kind) {
  auto it = live.find(static_cast<Handle*>(h));
  return it != live.end() && (*it)->kind == kind;
}

void copyName(const std::string& s, SQLCHAR* out, SQLSMALLINT capacity, SQLSMALLINT* length) {
  if (length) *length = static_cast<SQLSMALLINT>(s.size());
  if (!out || capacity <= 0) return;
  // Leaves a byte for the terminator.
  const std::size_t n = std::min<std::size_t>(s.size(), capacity - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace faultodbc

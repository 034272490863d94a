// The fixture of the connection table's cases on the real drivers
// (pool_*_test.cpp): the SQLite data source limited to four connections, and
// Connect, Disconnect and DisconnectAll, called with their texts.
#pragma once

#include <string>

#include "support.h"

namespace sablewick_test {

class PoolTest : public SablewickTest {
 protected:
  void SetUp() override {
    SablewickTest::SetUp();
    setLimit(sqliteBackend().dataSource, 4);
  }
  std::string connect(const std::string& ds, const std::string& user, const std::string& pw = "") {
    vessory::CallOutcome o = callText("Connect", {ds, user, pw});
    std::string text = vessory::resultText(o);
    vessory::disposeResult(o);
    return text;
  }
  std::string disconnect(const std::string& ds) {
    vessory::CallOutcome o = callText("Disconnect", {ds});
    std::string text = vessory::resultText(o);
    vessory::disposeResult(o);
    return text;
  }
  vessory::CallOutcome disconnectAll() { return callText("DisconnectAll", {}); }
};

}  // namespace sablewick_test

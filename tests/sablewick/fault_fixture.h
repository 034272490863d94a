// The fixture of the cases that real drivers produce only by accident, met
// by the real sablewick.dll through the fault-injecting ODBC layer that
// stands in for odbc32.dll in this program's folder (fault_*_test.cpp).
// Every case ends with no ODBC handle of the layer left alive.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

#include "faultodbc/fake_odbc.h"
#include "owners/kernel.h"
#include "support.h"

namespace sablewick_test {

struct Layer {
  FakeReset reset = nullptr;
  FakeColumn column = nullptr;
  FakeRow row = nullptr;
  FakeRowCount rowCount = nullptr;
  FakeNoTotal noTotal = nullptr;
  FakeFail fail = nullptr;
  FakeDataSources dataSources = nullptr;
  FakeLive live = nullptr;
  FakeCalls calls = nullptr;
  FakePutData putData = nullptr;
  FakeParamLength paramLength = nullptr;
  FakeDead dead = nullptr;
  FakeLoginTimeout loginTimeout = nullptr;
  FakeDisconnectDelay disconnectDelay = nullptr;

  bool load() {
    library();  // sablewick.dll pulls in this folder's odbc32.dll
    HMODULE m = GetModuleHandleA("odbc32.dll");
    if (!m) return false;
    owners::lookUpExport(m, "fakeReset", reset);
    owners::lookUpExport(m, "fakeColumn", column);
    owners::lookUpExport(m, "fakeRow", row);
    owners::lookUpExport(m, "fakeRowCount", rowCount);
    owners::lookUpExport(m, "fakeNoTotal", noTotal);
    owners::lookUpExport(m, "fakeFail", fail);
    owners::lookUpExport(m, "fakeDataSources", dataSources);
    owners::lookUpExport(m, "fakeLive", live);
    owners::lookUpExport(m, "fakeCalls", calls);
    owners::lookUpExport(m, "fakePutData", putData);
    owners::lookUpExport(m, "fakeParamLength", paramLength);
    owners::lookUpExport(m, "fakeDead", dead);
    owners::lookUpExport(m, "fakeLoginTimeout", loginTimeout);
    owners::lookUpExport(m, "fakeDisconnectDelay", disconnectDelay);
    return reset != nullptr;
  }
  void addRow(const std::vector<std::string>& values, const std::vector<bool>& nulls = {}) {
    std::vector<const char*> p;
    std::vector<int> n;
    for (std::size_t i = 0; i < values.size(); ++i) {
      p.push_back(values[i].data());
      n.push_back(i < nulls.size() && nulls[i] ? -1 : static_cast<int>(values[i].size()));
    }
    row(static_cast<int>(values.size()), p.data(), n.data());
  }
  void failAt(const char* fn, int nth, int rc, const char* state = nullptr,
              const char* message = nullptr) {
    fail(fn, nth, rc, state, message, nullptr, nullptr);
  }
};

// The layer's controls, looked up once for the whole program.
inline Layer& layer() {
  static Layer l;
  static const bool loaded = l.load();
  (void)loaded;
  return l;
}

inline const Backend& fake() {
  static const Backend b{"Fake", "FakeSource", false};
  return b;
}

class FaultTest : public SablewickTest {
 protected:
  void SetUp() override {
    SablewickTest::SetUp();
    ASSERT_NE(nullptr, layer().reset)
        << "the fault-injecting odbc32.dll is not loaded (run with WINEDLLOVERRIDES=odbc32=n,b)";
    layer().reset();
    setLimit(fake().dataSource, 4);
    // Entries stay within the validation window unless a case moves it on:
    // no round trip comes between the calls a case counts.
    idle.emplace(library().module());
    ASSERT_TRUE(*idle) << "sablewick.dll reads its idle clock with GetTickCount";
  }
  void TearDown() override {
    SablewickTest::TearDown();
    if (!layer().live) return;
    EXPECT_EQ(0, layer().live(0)) << "environments left";
    EXPECT_EQ(0, layer().live(1)) << "connections left";
    EXPECT_EQ(0, layer().live(2)) << "statements left";
    idle.reset();
  }
  std::optional<IdleClock> idle;
  void twoColumns() {
    layer().column("id", SQL_INTEGER, 10);
    layer().column("name", SQL_VARCHAR, 20);
  }
  std::string query(const std::string& form = "lists", const std::string& cs = "",
                    const std::string& rs = "") {
    return describeAndFree(execute(fake(), "select scripted", form, cs, rs));
  }
};

}  // namespace sablewick_test

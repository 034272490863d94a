// The in-process browser window fixture on the recording double.
#include "browser_fixture.h"

#include <ole2.h>

namespace tolvane_testing {

void ensureOle() {
  // Static initialisation runs OleInitialize on the first call only. Later calls check the stored
  // result again, so one failure is reported to each later caller as well.
  static const HRESULT hr = ::OleInitialize(nullptr);
  ASSERT_TRUE(SUCCEEDED(hr)) << "OleInitialize: 0x" << std::hex << hr;
}

void expectOfflineRoundTrip(const vessory_browser::TolvaneLibrary& lib) {
  // 7 is neither of the values written here, so a call that returns 1 without storing anything
  // still fails the comparison.
  short flag = 7;
  EXPECT_EQ(1, lib.isOffline(&flag));
  EXPECT_EQ(0, flag);
  // -1 is VARIANT_TRUE. Writing 0 last leaves the browser online again.
  for (short value : {short{-1}, short{0}}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(1, lib.setOffline(value));
    flag = 7;
    EXPECT_EQ(1, lib.isOffline(&flag));
    EXPECT_EQ(value, flag);
  }
}

void BrowserWindowTest::SetUp() {
  ensureOle();
  ASSERT_TRUE(RecordingDouble::available()) << "recording_browser.dll not found";
  RecordingDouble::reset();
  lib = vessory_browser::TolvaneLibrary::get();
  ASSERT_NE(nullptr, lib) << "tolvanedll.dll or one of its exports is missing";
  // Both baselines are read after the reset and before a window opens, so a test can compare them
  // with the counts after teardown.
  referencesBefore = RecordingDouble::references();
  heldBefore = RecordingDouble::heldReferences();
}

void BrowserWindowTest::TearDown() {
  if (browser.window()) browser.close();
}

::testing::AssertionResult BrowserWindowTest::openBrowser(const char* startAddress) {
  const int before = RecordingDouble::objectsMade();
  if (!browser.open(startAddress)) {
    return ::testing::AssertionFailure() << "the browser window could not be opened";
  }
  // COM may serve another control under the same class, and open() would still succeed. Only a
  // count grown by exactly one shows that the double was used.
  if (RecordingDouble::objectsMade() != before + 1) {
    return ::testing::AssertionFailure()
           << "the WebBrowser control is not the recording double in this prefix "
              "(scripts/setup.d/60-tolvanedll.sh registers it)";
  }
  return ::testing::AssertionSuccess();
}

LRESULT BrowserWindowTest::send(UINT message, WPARAM wParam, LPARAM lParam) {
  return lib->wndProc(browser.window(), message, wParam, lParam);
}

}  // namespace tolvane_testing

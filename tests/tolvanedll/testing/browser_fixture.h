// A browser window in the test's own process, set up on the recording
// double: COM and OLE initialised once per process, the double's record
// reset before each test, and the window closed after it.
#pragma once

#include <browser_window.h>
#include <gtest/gtest.h>

#include "recording_double.h"

namespace tolvane_testing {

// OleInitialize once for the process (the tests run on one thread).
void ensureOle();

// tolvaneSetOffline and tolvaneIsOffline on a working browser: the flag
// reads 0 at first and follows every write.
void expectOfflineRoundTrip(const vessory_browser::TolvaneLibrary& lib);

class BrowserWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the window with the start address; fails unless the double
  // served it. Call it as ASSERT_TRUE(openBrowser()), so that a failure
  // ends the test.
  [[nodiscard]] ::testing::AssertionResult openBrowser(const char* startAddress = "about:blank");
  // Sends a message to the window, as the host's window procedure gets it.
  LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  vessory_browser::BrowserWindow browser;
  const vessory_browser::TolvaneLibrary* lib = nullptr;
  LONG referencesBefore = 0;  // the double's count before the window opened
  LONG heldBefore = 0;        // references the double held before it opened
};

}  // namespace tolvane_testing

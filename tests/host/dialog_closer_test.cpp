// The dialog closer, with boxes of this thread: it closes them and names
// them while the thread that owns them is busy and pumps nothing (a thread
// that has just left a box's loop and waits for the closer's end is such a
// thread: a closer that sent it a message would wait with it for ever).
#include "vessory/dialog_closer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HWND showBox(const char* title) {
  return ::CreateWindowExA(0, WC_DIALOG, title, WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr,
                           nullptr, nullptr, nullptr);
}

// Takes what is queued for this thread (painting and the rest dispatched,
// the box's WM_CLOSEs only counted); true when a WM_CLOSE for window was
// among it.
bool takeCloseFor(HWND window) {
  bool closeSeen = false;
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.hwnd == window && message.message == WM_CLOSE)
      closeSeen = true;
    else
      ::DispatchMessageA(&message);
  }
  return closeSeen;
}

TEST(DialogCloserTest, ClosesAndNamesABoxWhoseThreadPumpsNothing) {
  const HWND box = showBox("Busy owner");
  ASSERT_TRUE(box);
  vessory::DialogCloser boxes;
  ::Sleep(400);  // this thread is busy: no message is taken
  EXPECT_EQ(std::vector<std::string>{"Busy owner"}, boxes.closed());
  EXPECT_TRUE(takeCloseFor(box));
  ::DestroyWindow(box);
}

TEST(DialogCloserTest, WaitsItsTimeOutAndNamesEachBoxOnce) {
  const HWND box = showBox("Patient");
  ASSERT_TRUE(box);
  vessory::DialogCloser boxes(300);
  ::Sleep(150);
  EXPECT_TRUE(boxes.closed().empty());
  EXPECT_FALSE(takeCloseFor(box));
  ::Sleep(600);  // several looks past the time-out: closed at each, named once
  EXPECT_EQ(std::vector<std::string>{"Patient"}, boxes.closed());
  EXPECT_TRUE(takeCloseFor(box));
  ::DestroyWindow(box);
}

}  // namespace
